#!/usr/bin/env python3
"""korvind's radial distributions side by side with PyAbel's.

Runs the built distributions_driver and abel.tools.vmi.Distributions(order=4)
on the same slices, centred on a pixel (korvind axis = c + 0.5, row = r + 0.5
against PyAbel origin = (r, c)), and reports the largest differences per
radius in intensity, beta2 and beta4:
  - synthetic slices of Gaussian rings with known beta2 and beta4, rendered
    on the slice directly, with and without noise;
  - the measured O2- photo-electron image (PyAbel's example data, MIT
    licence, see docs/data/README.md), inverted by PyAbel's
    three_point method about the origin found by convolution, where that
    file is present.
The comparison against method='nearest' must hold to 1e-6 (relative for the
intensity, relative or, below 1 in size, absolute for the betas) in every bin
that both fit with three terms; the figures against 'linear', 'remap' and
angular_integration_3D are for information only (their definitions differ).

Usage: pyabel_agreement.py DRIVER [O2_IMAGE]
Exits 77 (skipped) where abel cannot be imported, 1 on a difference beyond
the bound.
"""
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import abel
    from abel.tools import vmi
except ImportError as e:  # no PyAbel here: nothing to compare with
    print(f"SKIP: cannot import PyAbel ({e})")
    sys.exit(77)

BOUND = 1e-6
O2_DEFAULT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "docs", "data",
                          "O2-ANU1024.txt.bz2")


def rings_slice(rows, cols, r0, c0, rings, noise=0.0, seed=1):
    """I(r, theta) = sum f_i(r) (1 + b2 P2 + b4 P4) on pixel centres about
    pixel (r0, c0); theta from the vertical."""
    y = np.arange(rows)[:, None] - r0
    x = np.arange(cols)[None, :] - c0
    r = np.hypot(x, y)
    with np.errstate(invalid="ignore", divide="ignore"):
        c = np.where(r > 0, y / r, 0.0)
    p2 = (3 * c**2 - 1) / 2
    p4 = (35 * c**4 - 30 * c**2 + 3) / 8
    im = np.zeros((rows, cols))
    for amp, radius, width, b2, b4 in rings:
        im += amp * np.exp(-((r - radius) ** 2) / (2 * width**2)) * (1 + b2 * p2 + b4 * p4)
    if noise:
        im += np.random.default_rng(seed).normal(0.0, noise, im.shape)
    return im.astype(np.float32)


def run_driver(driver, im, axis, row, extra=()):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "slice.f32")
        np.ascontiguousarray(im, dtype=np.float32).tofile(path)
        out = subprocess.run([driver, path, str(im.shape[0]), str(im.shape[1]), repr(axis),
                              repr(row), *extra], capture_output=True, text=True, check=True)
    table = [line.split()[1:] for line in out.stdout.splitlines() if line.startswith("bin ")]
    a = np.array(table, dtype=float)
    return {"r": a[:, 1], "I": a[:, 2], "b2": a[:, 4], "b4": a[:, 6], "terms": a[:, 9]}


def rel(a, b):
    """|a - b| / |b|, and 0 where both are 0."""
    d = np.abs(a - b)
    return np.where(d == 0, 0.0, d / np.where(b == 0, 1.0, np.abs(b)))


def rel_or_abs(a, b):
    return np.abs(a - b) / np.maximum(np.abs(b), 1.0)


def largest(x):
    return x.max() if x.size else 0.0


def compare(name, driver, im, r0, c0):
    k = run_driver(driver, im, c0 + 0.5, r0 + 0.5)
    rmax = len(k["r"]) - 1
    im64 = im.astype(np.float64)
    failures = []
    lines = []
    for method in ("nearest", "linear", "remap"):
        ref = vmi.Distributions(origin=(r0, c0), rmax=rmax, order=4, method=method).image(im)
        I, b2, b4 = ref.Ibeta()
        full = (k["terms"] == 3) & ref.valid & (k["r"] > 0)
        if method == "nearest":
            # A beta korvind leaves NaN (c0 exactly 0) PyAbel gives as 0.
            betas = full & np.isfinite(k["b2"])
            dI = largest(rel(k["I"][full], I[full]))
            d2 = largest(rel_or_abs(k["b2"][betas], b2[betas]))
            d4 = largest(rel_or_abs(k["b4"][betas], b4[betas]))
            unset = full & ~np.isfinite(k["b2"])
            lines.append(f"  {method:8s} bins {full.sum():4d}: intensity {dI:.2e}  beta2 {d2:.2e}  "
                         f"beta4 {d4:.2e}   (c0 = 0, betas NaN here, 0 in PyAbel: "
                         f"{unset.sum()} bins{'' if np.all(b2[unset] == 0) else ', NOT 0'})")
            worst = max(dI, d2, d4)
            if not worst <= BOUND:
                failures.append(f"{name}: 'nearest' differs by {worst:.3e} > {BOUND:g}")
            few = np.flatnonzero((k["terms"] < 3) & (k["r"] > 0)).tolist()
            lines.append(f"           bins fitted with fewer terms (r > 0): {few}, "
                         f"PyAbel beta4 there {b4[few].tolist()}")
        else:
            # Other definitions: compared only where the rings are bright.
            bright = full & (np.abs(I) > 0.1 * np.max(np.abs(I)))
            dI = rel(k["I"][bright], I[bright])
            d2 = np.abs(k["b2"][bright] - b2[bright])
            d4 = np.abs(k["b4"][bright] - b4[bright])
            lines.append(f"  {method:8s} bins {bright.sum():4d} (bright): intensity relative "
                         f"median {np.median(dI):.1e} largest {dI.max():.1e}; beta2 absolute "
                         f"median {np.median(d2):.1e} largest {d2.max():.1e}; beta4 "
                         f"{np.median(d4):.1e} / {d4.max():.1e}")
    # angular_integration_3D samples radii 0.996 apart: interpolated to the
    # bins' radii, and the rings' totals.
    r3, I3 = vmi.angular_integration_3D(im64, origin=(r0, c0))
    at = np.interp(k["r"], r3, I3)
    bright = np.abs(at) > 0.1 * np.max(np.abs(at))
    dI = rel(k["I"][bright], at[bright])
    total = rel(np.sum(k["I"][1:]), np.sum(at[1:]))
    lines.append(f"  angular_integration_3D bins {bright.sum():4d} (bright): intensity relative "
                 f"median {np.median(dI):.1e}, largest {dI.max():.1e}; total {total:.1e}")
    print(f"{name} ({im.shape[0]} x {im.shape[1]}, origin {r0}, {c0}; {rmax + 1} bins)")
    print("\n".join(lines))
    return failures


def o2_slice(path):
    raw = np.loadtxt(path)
    origin = abel.tools.center.find_origin(raw, method="convolution")
    origin = (int(round(origin[0])), int(round(origin[1])))
    inverse = abel.Transform(raw, method="three_point", origin=origin).transform
    # The transform returns the slice centred in an odd square.
    centre = (inverse.shape[0] // 2, inverse.shape[1] // 2)
    return inverse.astype(np.float32), centre


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    driver = sys.argv[1]
    o2_path = sys.argv[2] if len(sys.argv) > 2 else O2_DEFAULT
    rings = [(1.0, 40, 2.5, 2.0, 0.0), (0.6, 75, 3.0, -1.0, 0.0), (0.8, 100, 2.0, 0.5, 0.4),
             (0.3, 120, 4.0, 1.0, -0.3)]
    failures = []
    failures += compare("rings", driver, rings_slice(301, 281, 150, 140, rings), 150, 140)
    failures += compare("rings, off centre", driver, rings_slice(260, 300, 110, 170, rings),
                        110, 170)
    failures += compare("rings with noise", driver,
                        rings_slice(301, 281, 150, 140, rings, noise=0.05), 150, 140)
    if os.path.exists(o2_path):
        im, (r0, c0) = o2_slice(o2_path)
        failures += compare("O2- (three_point)", driver, im, r0, c0)
    else:
        print(f"{o2_path}: not present, its comparison skipped")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
