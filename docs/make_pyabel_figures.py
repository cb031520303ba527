"""Draws docs/pyabel-images.png and docs/pyabel-profile.png: the worked
example (examples/rings.pgm, its true profile in examples/rings-profile.txt)
inverted by korvind and by PyAbel's inverse transforms, and prints each
one's error against the truth.

    python docs/make_pyabel_figures.py

Needs the korvind package (pip install .), PyAbel and matplotlib at the
versions docs/requirements.txt pins (pip install -r docs/requirements.txt);
korvind itself needs neither.
"""
import re
from pathlib import Path

import abel
import matplotlib
import numpy as np

import korvind

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

HERE = Path(__file__).parent
ROW = 64
AXIS = 128


def read_pgm(path):
    data = path.read_bytes()
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    cols, rows, maxval = (int(field) for field in header.groups())
    sample = ">u2" if maxval > 255 else "u1"
    return np.frombuffer(data, sample, rows * cols, header.end()).reshape(rows, cols)


def pyabel_both_halves(transform, image):
    """PyAbel's transform of each half, its column 0 taken as the axis; the
    left half is mirrored in and out."""
    right = transform(image[:, AXIS:].astype(np.float64))
    left = transform(image[:, :AXIS][:, ::-1].astype(np.float64))[:, ::-1]
    return np.hstack([left, right])


def main():
    image = read_pgm(HERE.parent / "examples" / "rings.pgm")
    table = np.loadtxt(HERE.parent / "examples" / "rings-profile.txt")
    # The table's values are what the ring model's half chords carry: the
    # image is the full line integral of half of them.
    radius, truth = table[:, 0], table[:, 2] / 2
    results = {
        # The float output's default is the linear peel; the zero peel is
        # the other choice.
        "korvind": korvind.invert(image, axis=AXIS, pixsize=1.0),
        "korvind, linear=False": korvind.invert(image, axis=AXIS, pixsize=1.0, linear=False),
        "PyAbel three_point": pyabel_both_halves(
            lambda h: abel.dasch.three_point_transform(h, basis_dir=None), image),
        "PyAbel onion_peeling": pyabel_both_halves(
            lambda h: abel.dasch.onion_peeling_transform(h, basis_dir=None), image),
        "PyAbel basex": pyabel_both_halves(
            lambda h: abel.basex.basex_transform(h, basis_dir=None, verbose=False), image),
        "PyAbel daun": pyabel_both_halves(
            lambda h: abel.daun.daun_transform(h, verbose=False), image),
    }

    # Column AXIS + m lies at radius m + 0.5 for every method: that is where
    # the pixel is. PyAbel's half-image transforms take column 0 as radius 0.
    half = len(truth)
    inner = (radius >= 0.05 * half) & (radius <= 0.95 * half)
    peak = truth.max()
    print(f"row {ROW}, right half, radii 5 % to 95 % of the half-width: error against the truth")
    print(f"{'method':24} {'RMS % of peak':>14} {'worst % of peak':>16}")
    for name, result in results.items():
        error = (result[ROW, AXIS:] - truth)[inner] / peak * 100
        print(f"{name:24} {np.sqrt(np.mean(error ** 2)):14.2f} {np.abs(error).max():16.2f}")
    same = np.array_equal(results["korvind"], results["korvind, linear=False"])
    print(f"the default (linear) peel and linear=False give the same values: {same}")

    shown = ["korvind", "PyAbel three_point", "PyAbel basex", "PyAbel daun"]
    fig, axes = plt.subplots(1, len(shown) + 1, figsize=(13, 1.9), constrained_layout=True)
    axes[0].imshow(image, cmap="gray")
    axes[0].set_title("input (projection)")
    top = results["korvind"].max()
    for ax, name in zip(axes[1:], shown):
        ax.imshow(results[name], cmap="gray", vmin=0, vmax=top)
        ax.set_title(name)
    for ax in axes:
        ax.set_xticks([])
        ax.set_yticks([])
    fig.savefig(HERE / "pyabel-images.png", dpi=80)

    fig, (top_ax, error_ax) = plt.subplots(2, 1, figsize=(8, 6), sharex=True,
                                           constrained_layout=True)
    top_ax.plot(radius, truth, "k-", lw=2.5, alpha=0.35, label="truth")
    styles = {"korvind": "C3o", "korvind, linear=False": "C1.", "PyAbel three_point": "C0-",
              "PyAbel onion_peeling": "C2-", "PyAbel basex": "C4-", "PyAbel daun": "C5-"}
    for name, result in results.items():
        top_ax.plot(radius, result[ROW, AXIS:], styles[name], ms=3, lw=1, label=name)
        error_ax.plot(radius, (result[ROW, AXIS:] - truth) / peak * 100, styles[name], ms=3,
                      lw=1)
    top_ax.set_ylabel("f (input units per pixel)")
    top_ax.legend(fontsize=8)
    top_ax.set_title(f"row {ROW}, right half: each column at its radius, m + 0.5")
    error_ax.set_ylabel("error, % of peak")
    error_ax.set_xlabel("radius (pixels)")
    error_ax.set_ylim(-4, 4)
    error_ax.axhline(0, color="k", lw=0.5)
    fig.savefig(HERE / "pyabel-profile.png", dpi=80)


if __name__ == "__main__":
    main()
