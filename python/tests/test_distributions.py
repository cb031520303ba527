"""korvind.distributions gives what the command line's -distributions file
holds, to the file's ten digits; it agrees with PyAbel's
Distributions(order=4, method='nearest') to 1e-6 wherever both fit three
terms; it refuses what it cannot measure in Python's words. korvind.project
undoes korvind.invert."""
import os
import subprocess
import tempfile

import numpy as np
import pytest

import korvind
from conftest import npy_bytes, rings

CSV_HEADER = "r,intensity,intensity_error,beta2,beta2_error,beta4,beta4_error,pixels,terms"

# amplitude, radius, width, beta2, beta4 of each ring.
RINGS = [(1.0, 40, 2.5, 2.0, 0.0), (0.6, 75, 3.0, -1.0, 0.0), (0.8, 100, 2.0, 0.5, 0.4),
         (0.3, 120, 4.0, 1.0, -0.3)]


def rings_slice(rows, cols, r0, c0, rings=RINGS, noise=0.0, seed=1):
    """I(r, theta) = sum f_i(r) (1 + b2 P2 + b4 P4) on pixel centres about
    the centre of pixel (r0, c0); theta from the vertical."""
    y = np.arange(rows)[:, None] - r0
    x = np.arange(cols)[None, :] - c0
    r = np.hypot(x, y)
    with np.errstate(invalid="ignore", divide="ignore"):
        c = np.where(r > 0, y / r, 0.0)
    p2 = (3 * c**2 - 1) / 2
    p4 = (35 * c**4 - 30 * c**2 + 3) / 8
    image = np.zeros((rows, cols))
    for amp, radius, width, b2, b4 in rings:
        image += amp * np.exp(-((r - radius) ** 2) / (2 * width**2)) * (1 + b2 * p2 + b4 * p4)
    if noise:
        image += np.random.default_rng(seed).normal(0.0, noise, image.shape)
    return image.astype(np.float32)


def csv_lines(d):
    """The lines the command line writes for d, in its format."""
    lines = [CSV_HEADER]
    for k in range(len(d.r)):
        lines.append("%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%d,%d" % (
            d.r[k], d.intensity[k], d.intensity_error[k], d.beta2[k], d.beta2_error[k],
            d.beta4[k], d.beta4_error[k], d.pixels[k], d.terms[k]))
    return lines


def photo_electron_image(counts):
    """The projection of a small photo-electron slice about the centre of
    pixel (40, 45), as floats, or as Poisson counts."""
    shape = (81, 91)
    slice_ = rings_slice(*shape, 40, 45, [(1.0, 12, 1.5, 2.0, 0.0), (0.5, 25, 2.0, -0.5, 0.3),
                                          (0.7, 33, 1.5, 1.0, -0.2)])
    image = korvind.project(slice_, axis=45.5, pixsize=1.0)
    if not counts:
        return image
    return np.random.default_rng(5).poisson(np.clip(image, 0, None) * 4).astype(np.uint16)


# name, counts, command-line options, the same for invert and distributions.
CSV_CASES = [
    ("about a pixel centre", False, ["-axis", "45.5", "-row", "40.5"],
     {"axis": 45.5}, {"axis": 45.5, "row": 40.5}),
    ("about a boundary", False, ["-axis", "45", "-row", "40"],
     {"axis": 45}, {"axis": 45.0, "row": 40.0}),
    ("Poisson counts, errors from sigma, centre row found", True,
     ["-axis", "45.5", "-noise", "poisson", "-gain", "0.25"],
     {"axis": 45.5, "noise": "poisson", "gain": 0.25}, {"axis": 45.5, "row": None}),
    ("counts, errors from the fit, no smoothing", True,
     ["-axis", "45.5", "-row", "40.5", "-smooth", "off"],
     {"axis": 45.5, "smooth": False}, {"axis": 45.5, "row": 40.5}),
]


@pytest.mark.parametrize("name,counts,options,inverting,measuring", CSV_CASES,
                         ids=[c[0] for c in CSV_CASES])
def test_the_command_line_file(npy_program, name, counts, options, inverting, measuring):
    image = photo_electron_image(counts)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "d.csv")
        run = subprocess.run([npy_program, "-format", "npy", *options, "-distributions", path],
                             input=npy_bytes(image), capture_output=True)
        assert run.returncode == 0, run.stderr.decode()
        with open(path) as f:
            expected = f.read().splitlines()
    sigma = None
    if "noise" in inverting:
        values, sigma = korvind.invert(image, return_sigma=True, **inverting)
    else:
        values = korvind.invert(image, **inverting)
    d = korvind.distributions(values, sigma=sigma, **measuring)
    assert csv_lines(d) == expected
    assert d.axis == inverting["axis"]
    if measuring["row"] is None:
        assert d.row == korvind.find_row(values).row == 40.5
    # The Engine's, the same.
    with korvind.Engine() as engine:
        again = engine.distributions(values, sigma=sigma, **measuring)
    assert csv_lines(again) == expected


def test_ranges_count_the_shell():
    # A ring of known beta2 and beta4 between radii 36 and 44: its summary
    # has them, with the bins it took; the same range twice, the same numbers.
    slice_ = rings_slice(101, 121, 50, 60, [(1.0, 40, 1.5, 1.2, -0.4)])
    d = korvind.distributions(slice_, axis=60.5, row=50.5, ranges=[(36, 44), (36.0, 44.0)])
    first, second = d.ranges
    assert isinstance(first, korvind.RangeSummary) and first == second
    assert (first.lo, first.hi, first.first_bin, first.last_bin) == (36.0, 44.0, 36, 44)
    assert abs(first.beta2 - 1.2) < 2e-3 and abs(first.beta4 + 0.4) < 2e-3
    assert first.pixels == d.pixels[36:45].sum() and first.intensity > 0
    # A bin width of 2 and a largest radius: bins at 0, 2, ... 46.
    wide = korvind.distributions(slice_, axis=60.5, row=50.5, bin_width=2, max_radius=46.5)
    assert wide.r.tolist() == [2.0 * k for k in range(24)]
    assert wide.r.dtype == np.float64 and wide.pixels.dtype == np.int64


def rel(a, b):
    """|a - b| / |b|, and 0 where both are 0."""
    d = np.abs(a - b)
    return np.where(d == 0, 0.0, d / np.where(b == 0, 1.0, np.abs(b)))


@pytest.mark.parametrize("name,slice_,r0,c0", [
    ("rings", lambda: rings_slice(301, 281, 150, 140), 150, 140),
    ("rings, off centre", lambda: rings_slice(260, 300, 110, 170), 110, 170),
    ("rings with noise", lambda: rings_slice(301, 281, 150, 140, noise=0.05), 150, 140),
], ids=["rings", "rings, off centre", "rings with noise"])
def test_pyabel_agrees(name, slice_, r0, c0):
    vmi = pytest.importorskip("abel.tools.vmi",
                              reason="PyAbel is not installed (python/requirements-test.txt)")
    image = slice_()
    d = korvind.distributions(image, axis=c0 + 0.5, row=r0 + 0.5)
    reference = vmi.Distributions(origin=(r0, c0), rmax=len(d.r) - 1, order=4,
                                  method="nearest").image(image)
    intensity, beta2, beta4 = reference.Ibeta()
    both = (d.terms == 3) & reference.valid & (d.r > 0)
    assert both.sum() > 0.9 * len(d.r)
    # A beta left NaN here (c0 exactly 0) PyAbel gives as 0.
    betas = both & np.isfinite(d.beta2)
    assert np.all(beta2[both & ~betas] == 0)
    assert rel(d.intensity[both], intensity[both]).max() <= 1e-6
    for mine, theirs in ((d.beta2, beta2), (d.beta4, beta4)):
        assert (np.abs(mine[betas] - theirs[betas])
                / np.maximum(np.abs(theirs[betas]), 1.0)).max() <= 1e-6


# name, slice, keyword arguments, class, message (a regular expression).
REFUSALS = [
    ("axis off the grid", {"axis": 3.7, "row": 4}, korvind.SettingsError,
     r"^axis 3.7 is neither a boundary between pixels nor a pixel's centre"),
    ("row outside", {"axis": 5, "row": 11}, korvind.SettingsError,
     r"^centre row 11 lies outside the slice's 9 rows"),
    ("row a word", {"axis": 5, "row": "middle"}, korvind.SettingsError,
     r"^row must be None, a number \(R or R \+ 0.5\) or 'auto'"),
    ("axis missing", {"row": 4}, TypeError, "axis"),
    ("bin width 0", {"axis": 5, "row": 4, "bin_width": 0}, korvind.SettingsError,
     "^bin width 0 is not a positive number"),
    ("a range reversed", {"axis": 5, "row": 4, "ranges": [(3, 1)]}, korvind.SettingsError,
     r"^range 1 \(3, 1\) is not a radius range"),
    ("a range not a pair", {"axis": 5, "row": 4, "ranges": [3]}, korvind.SettingsError,
     r"^ranges\[0\] must be a pair of radii"),
    ("largest radius below 0", {"axis": 5, "row": 4, "max_radius": -2},
     korvind.SettingsError, "^max_radius must be None or a radius of 0 or more"),
    ("a value not finite", {"axis": 5, "row": 4, "nan_at": (2, 3)}, korvind.ImageError,
     r"^the value at row 2, column 3 is not a finite number"),
    ("sigma negative", {"axis": 5, "row": 4, "sigma": -1.0}, korvind.ImageError,
     r"^sigma at row \d+, column \d+ is negative"),
    ("sigma of another shape", {"axis": 5, "row": 4, "sigma": np.ones((9, 9), np.float32)},
     korvind.ImageError, r"^sigma must have the slice's shape \(9, 10\)"),
    ("centre row not found", {"axis": 5, "flat": True}, korvind.AxisNotFoundError,
     r"^cannot find the centre row: the image is flat; pass row=R \(the boundary above row "
     r"R\) or row=R \+ 0.5 \(the middle of row R\)$"),
    ("a stack", {"axis": 5, "row": 4, "stack": True}, korvind.ImageError,
     "^values must be a 2-D array"),
    ("samples", {"axis": 5, "row": 4, "kind": np.uint16}, korvind.ImageTypeError,
     "^values must hold float32 or float64"),
]


@pytest.mark.parametrize("name,arguments,kind,message", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_refusals(name, arguments, kind, message):
    arguments = dict(arguments)
    values = rings(9, 10, 5, 100, 1).astype(arguments.pop("kind", np.float32))
    if arguments.pop("flat", False):
        values[:] = 1
    if "nan_at" in arguments:
        values[arguments.pop("nan_at")] = np.nan
    if arguments.pop("stack", False):
        values = np.stack([values, values])
    if isinstance(arguments.get("sigma"), float):
        arguments["sigma"] = np.full(values.shape, arguments["sigma"], np.float32)
    with pytest.raises(kind, match=message) as raised:
        korvind.distributions(values, **arguments)
    if name == "centre row not found":
        assert raised.value.setting == "row"


# name, image, keyword arguments.
PROJECTIONS = [
    ("boundary, 16-bit samples", lambda: rings(20, 64, 32, 4000, 1).astype(np.uint16), {}),
    ("column centre", lambda: rings(20, 65, 32.5, 4000, 2).astype(np.uint16), {"axis": 32.5}),
    ("off-centre column centre, floats, pixsize, factor",
     lambda: (rings(20, 70, 40.5, 4000, 3) / 3).astype(np.float32),
     {"axis": 40.5, "pixsize": 0.05, "factor": 2.5}),
    ("stack, off-centre boundary, 7 threads",
     lambda: np.stack([rings(300, 64, 20, 4000, s) for s in range(3)]).astype(np.uint16),
     {"axis": 20, "threads": 7}),
    ("the whole row one half", lambda: rings(5, 30, 0, 4000, 4).astype(np.uint16), {"axis": 30}),
]


@pytest.mark.parametrize("name,make,settings", PROJECTIONS, ids=[c[0] for c in PROJECTIONS])
def test_project_undoes_invert(name, make, settings):
    image = make()
    values = korvind.invert(image, smooth=False, linear=True, **settings)
    back = korvind.project(values, **settings)
    assert back.dtype == np.float32 and back.shape == image.shape
    scale = float(np.abs(image).max())
    np.testing.assert_allclose(back, image, rtol=0, atol=2e-5 * scale)
    # Smoothed, the projection is blurred: it differs.
    assert np.abs(korvind.project(korvind.invert(image, **settings), **settings)
                  - image).max() > 1e-3 * scale
    # Into an array of one's own, and on an engine, the same bits.
    out = np.empty(image.shape, np.float32)
    assert korvind.project(values, out=out, **settings) is out
    with korvind.Engine() as engine:
        mine = engine.project(values, **settings)
    for other in (out, mine):
        np.testing.assert_array_equal(other.view(np.uint32), back.view(np.uint32))


def test_project_one_side_carries_the_other():
    image = rings(6, 40, 20, 4000, 5).astype(np.float32)
    values = korvind.invert(image, smooth=False, side="left")
    np.testing.assert_array_equal(values[:, 20:], image[:, 20:])
    back = korvind.project(values, side="left")
    np.testing.assert_array_equal(back[:, 20:], image[:, 20:])
    np.testing.assert_allclose(back[:, :20], image[:, :20], atol=0.1)


def test_project_takes_only_its_arguments():
    values = np.ones((2, 8), np.float32)
    with pytest.raises(TypeError, match="unexpected keyword argument 'smooth'"):
        korvind.project(values, smooth=False)
    with pytest.raises(korvind.SettingsError, match="^axis 8.5 is outside the image"):
        korvind.project(values, axis=8.5)
