"""The figures of docs/estimates.md: what the three choices of an inversion
(the peel, the smoothing, the uncertainty) do, measured with the command line
on the bundled example and on synthetic images.

    python3 bench/estimates.py [BUILD_DIR]        (default: build)

Needs the targets korvind and project_rings built in BUILD_DIR, and numpy.
Every random number comes from numpy's generator with a fixed seed, so a
second run prints the same figures. Takes about a minute on two cores.

The synthetic images are rows of the worked example's object (two Gaussian
rings about the boundary at column 128 of 256 columns, the narrow bright one
at radius 87, the wide dim one at 38): row 64 of `project_rings -float`,
the exact projection in korvind's ring model, scaled to a given number of
counts at its peak. Every row of a frame is that row with its own Poisson
noise, so that the statistics over rows are over independent draws.
"""
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

root = Path(__file__).resolve().parent.parent
build = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "build"
korvind = build / "app" / "korvind"
project_rings = build / "examples" / "project_rings"
work = Path(tempfile.mkdtemp(prefix="korvind-estimates-"))

AXIS = 128
PIXSIZE = 0.1  # korvind's default; values come out in counts per mm
ROWS = 200     # rows per frame
FRAMES = 50    # frames per stack: 10,000 noisy rows


def run_korvind(source, *options, sides=()):
    """korvind's float output for an image or stack (a path, or an array
    written as NPY), as a list of 2-D arrays; with sides, the side files
    (-sigma, -residual) asked for, read the same way, after it."""
    if not isinstance(source, (str, Path)):
        path = work / "in.npy"
        np.save(path, source)
        source = path
    out = work / "out.npy"
    command = [str(korvind), "-all", "-format", "npy", "-axis", str(AXIS), *map(str, options)]
    files = []
    for option in sides:
        files.append(work / f"side{option}.npy")
        command += [option, str(files[-1])]
    with open(out, "wb") as f:
        run = subprocess.run(command + [str(source)], stdout=f, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"korvind failed: {' '.join(command)}\n{run.stderr}")
    results = [read_arrays(out)] + [read_arrays(p) for p in files]
    return results if sides else results[0]


def read_arrays(path):
    arrays = []
    with open(path, "rb") as f:
        size = f.seek(0, 2)
        f.seek(0)
        while f.tell() < size:
            arrays.append(np.load(f))
    return arrays


def stack(frames):
    return np.concatenate([a for a in frames], axis=0)


def noisy_stack(row, peak_counts, seed, frames=FRAMES):
    """frames x ROWS x cols uint16 counts: Poisson draws about row scaled to
    peak_counts at its peak."""
    rng = np.random.default_rng(seed)
    mean = row * (peak_counts / row.max())
    return rng.poisson(mean, size=(frames, ROWS, row.size)).astype("<u2"), mean


def radius(cols):
    """Each column's distance from the axis in pixels (its ring's centre)."""
    return np.abs(np.arange(cols) + 0.5 - AXIS)


# The columns the object covers: out to radius 100, where the outer ring
# (at 87, 6.4 px wide) has faded to below a thousandth of its peak and a
# noisy row holds almost no counts.
INSIDE = radius(256) < 100


def weighted_total(values):
    """The r-weighted sum of a row of values, proportional to the object's
    total (its integral over the plane of a slice)."""
    return float((values * radius(values.shape[-1])).sum(axis=-1).mean())


def fwhm(profile, lo, hi):
    """Full width at half maximum, in pixels, of the peak of profile within
    columns lo .. hi, by linear interpolation between columns."""
    part = profile[lo:hi]
    top = int(np.argmax(part))
    half = part[top] / 2
    left = top
    while left > 0 and part[left - 1] > half:
        left -= 1
    right = top
    while right < part.size - 1 and part[right + 1] > half:
        right += 1
    x_left = (left - 1) + (half - part[left - 1]) / (part[left] - part[left - 1])
    x_right = right + (part[right] - half) / (part[right] - part[right + 1])
    return x_right - x_left


def section(title):
    print(f"\n== {title}")


def bundled_example():
    section("the bundled example, row 64, against the true profile")
    table = np.loadtxt(root / "examples" / "rings-profile.txt")
    truth_value = table[:, 2] / (2 * PIXSIZE)  # f in input units per mm, at radius k + 0.5
    half = truth_value.size
    truth = np.concatenate([truth_value[::-1], truth_value])
    peak = truth.max()
    pgm = root / "examples" / "rings.pgm"
    peak_sample = int(np.frombuffer(pgm.read_bytes()[-256 * 128 * 2:], ">u2").max())
    rows = {}
    for label, options in (("default (linear peel, smoothing)", ()),
                           ("-peel zero", ("-peel", "zero")),
                           ("-smooth off", ("-smooth", "off"))):
        values = run_korvind(pgm, *options)[0][64]
        rows[label] = values
        error = values - truth
        print(f"{label:34s} RMS error {100 * np.sqrt(np.mean(error ** 2)) / peak:.3f} % of the peak,"
              f" worst column {100 * np.abs(error).max() / peak:.3f} %")
    same = np.array_equal(rows["default (linear peel, smoothing)"], rows["-peel zero"])
    print(f"linear and zero peel give identical values: {same}")
    outer = (AXIS + int(0.55 * half), AXIS + half)
    print(f"outer ring FWHM: true {fwhm(truth, *outer):.2f} px, smoothed "
          f"{fwhm(rows['default (linear peel, smoothing)'], *outer):.2f} px, -smooth off "
          f"{fwhm(rows['-smooth off'], *outer):.2f} px")
    for label, options in (("smoothing", ()), ("-smooth off", ("-smooth", "off"))):
        _, residual = run_korvind(pgm, *options, sides=("-residual",))
        r = residual[0]
        print(f"residual RMS, {label:12s}: {np.sqrt(np.mean(r ** 2)):.3g} input units,"
              f" largest {np.abs(r).max():.3g} (input peak {peak_sample})")


def narrow_ring():
    section("smoothing and resolution: a ring 2 px wide (sigma) at radius 27, noise-free")
    clean = work / "narrow.npy"
    with open(clean, "wb") as f:
        subprocess.run([str(project_rings), "-float", "-radius", "40"], stdout=f, check=True)
    r = radius(256)
    truth = 0.6 * np.exp(-0.5 * ((r - 12) / 4.8) ** 2) + np.exp(-0.5 * ((r - 27.2) / 2) ** 2)
    window = (AXIS + 20, AXIS + 40)
    print(f"true FWHM of the sampled profile {fwhm(truth, *window):.2f} px")
    for label, options in (("smoothing", ()), ("-smooth off", ("-smooth", "off"))):
        values = run_korvind(clean, *options)[0][64]
        lo, hi = window
        print(f"{label:12s} FWHM {fwhm(values, *window):.2f} px, peak "
              f"{values[lo:hi].max() / run_korvind(clean, '-smooth', 'off')[0][64][lo:hi].max():.3f}"
              f" of the unsmoothed peak")


def peel_bias(row):
    section("the peel on sparse counts: 20 counts at the peak, 10,000 rows")
    counts, mean = noisy_stack(row, 20, seed=1)
    reference = run_korvind(mean[None, :].astype("<f8"))[0][0]
    reference_total = weighted_total(reference)
    for label, options in (("-peel linear", ("-peel", "linear")), ("-peel zero", ("-peel", "zero"))):
        values = stack(run_korvind(counts, *options))
        mean_values = values.mean(axis=0)
        se = values.std(axis=0, ddof=1) / np.sqrt(values.shape[0])
        totals = (values * radius(values.shape[1])).sum(axis=1)
        bias = weighted_total(mean_values) / reference_total - 1
        bias_se = totals.std(ddof=1) / np.sqrt(totals.size) / reference_total
        z = (np.abs(mean_values - reference) / se)[INSIDE]
        near = np.abs(np.arange(values.shape[1]) + 0.5 - AXIS) < 10
        zero = np.mean(values[:, near] == 0)
        print(f"{label:13s} total {100 * bias:+.2f} % (standard error {100 * bias_se:.2f} %), "
              f"largest column deviation {z.max():.1f} standard errors, "
              f"values within 10 columns of the axis exactly 0: {100 * zero:.0f} %")
    # The PGM output: whole samples, negative ones clipped at 0.
    np.save(work / "counts.npy", counts)
    for label, options in (("-peel linear", ("-peel", "linear")), ("-peel zero", ())):
        out = work / "samples.pgm"
        with open(out, "wb") as f:
            run = subprocess.run([str(korvind), "-all", "-axis", str(AXIS), "-factor", "100",
                                  *options, str(work / "counts.npy")], stdout=f,
                                 stderr=subprocess.PIPE, text=True, check=True)
        if run.stderr:
            print(run.stderr.strip())
        samples = read_pgm_stream(out, counts.shape)
        # A sample is w / weighting with weighting = pixsize*pi/2/(4*factor);
        # the value is w * factor / (2 * pixsize): sample = value * 16/pi.
        scale = 16 / np.pi
        bias = weighted_total(samples.reshape(-1, counts.shape[2]).mean(axis=0)) / \
            (reference_total * 100 * scale) - 1
        print(f"PGM samples, {label:13s} (-factor 100): total {100 * bias:+.1f} %")
    counts, mean = noisy_stack(row, 2000, seed=2)
    reference = run_korvind(mean[None, :].astype("<f8"))[0][0]
    for label, options in (("-peel linear", ("-peel", "linear")), ("-peel zero", ("-peel", "zero"))):
        values = stack(run_korvind(counts, *options))
        bias = weighted_total(values.mean(axis=0)) / weighted_total(reference) - 1
        print(f"at 2000 counts, {label:13s} total {100 * bias:+.2f} %")


def read_pgm_stream(path, shape):
    """The stream of raw 16-bit PGM images korvind wrote, as an array of shape."""
    data = path.read_bytes()
    frames, rows, cols = shape
    images = []
    at = 0
    for _ in range(frames):
        fields = []
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            end = at
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[at:end])
            at = end
        at += 1
        maxval = int(fields[3])
        dtype = ">u2" if maxval > 255 else "u1"
        size = rows * cols * np.dtype(dtype).itemsize
        images.append(np.frombuffer(data[at:at + size], dtype).reshape(rows, cols))
        at += size
    return np.array(images, dtype=np.float64)


def smoothing(row):
    section("smoothing: noise at 2000 counts at the peak, 10,000 rows")
    counts, mean = noisy_stack(row, 2000, seed=3)
    spread = {}
    for label, options in (("smoothing", ()), ("-smooth off", ("-smooth", "off"))):
        values = stack(run_korvind(counts, *options))
        spread[label] = values.std(axis=0, ddof=1)
    ratio = spread["-smooth off"] / spread["smoothing"]
    r = radius(row.size)
    for lo, hi in ((0, 10), (10, 50), (50, 100)):
        part = (r >= lo) & (r < hi)
        print(f"radius {lo:3d} .. {hi:3d} px: noise without smoothing / with: median "
              f"{np.median(ratio[part]):.2f} (range {ratio[part].min():.2f} .. {ratio[part].max():.2f})")


def uncertainty(row):
    section("-sigma against the spread of 10,000 noisy rows")
    for label, peak, options, gain in (
            ("Poisson, 200 counts, gain 1", 200, ("-noise", "poisson"), 1),
            ("Poisson, 200 counts, gain 4", 200, ("-noise", "poisson", "-gain", "4"), 4),
            ("Poisson, 200 counts, gain 1, -smooth off", 200,
             ("-noise", "poisson", "-smooth", "off"), 1),
            ("Poisson, 20 counts, gain 1", 20, ("-noise", "poisson"), 1)):
        counts, _ = noisy_stack(row, peak, seed=4)
        samples = (counts.astype(np.int64) * gain).astype("<u2")
        values, sigma = run_korvind(samples, *options, sides=("-sigma",))
        values, sigma = stack(values), stack(sigma)
        measured = values.std(axis=0, ddof=1)
        predicted = np.sqrt((sigma ** 2).mean(axis=0))
        ratio = (predicted / measured)[INSIDE]
        print(f"{label:42s} predicted / measured sigma per column: median {np.median(ratio):.3f},"
              f" range {ratio.min():.3f} .. {ratio.max():.3f}")
    rng = np.random.default_rng(5)
    clean = row * (2000 / row.max())
    noisy = clean[None, None, :] + rng.normal(0, 10, size=(FRAMES, ROWS, row.size))
    values, sigma = run_korvind(noisy.astype("<f4"), "-noise", "10", sides=("-sigma",))
    values, sigma = stack(values), stack(sigma)
    ratio = (sigma[0] / values.std(axis=0, ddof=1))[INSIDE]
    print(f"{'Gaussian, sigma 10, float32 input':42s} predicted / measured sigma per column: median "
          f"{np.median(ratio):.3f}, range {ratio.min():.3f} .. {ratio.max():.3f}")
    print(f"(the measured spread of 10,000 draws is itself uncertain by about "
          f"{100 / np.sqrt(2 * (FRAMES * ROWS - 1)):.1f} % per column)")


def main():
    # Columns outside the object hold no counts and no spread: their ratios
    # are left out (INSIDE), not worth a warning.
    np.seterr(divide="ignore", invalid="ignore")
    if not korvind.exists() or not project_rings.exists():
        sys.exit(f"build the targets korvind and project_rings in {build} first")
    clean = work / "clean.npy"
    with open(clean, "wb") as f:
        subprocess.run([str(project_rings), "-float"], stdout=f, check=True)
    row = np.load(clean)[64]
    bundled_example()
    narrow_ring()
    peel_bias(row)
    smoothing(row)
    uncertainty(row)


if __name__ == "__main__":
    main()
