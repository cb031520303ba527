"""
From a photo-electron image to beta
===================================

A measured velocity-map image of the photodetachment of O2- at 454 nm
(1024 x 1024 counts, from PyAbel's examples; its attribution and licence are
in ``docs/data/README.md``), taken from the raw image to what is published
from it: the photo-electron speed distribution and the anisotropy parameters
beta2 and beta4 of each ring, with their errors, beside what PyAbel's
``three_point`` inversion and its ``Distributions`` make of the same image.

Every number on this page is printed, and every curve drawn, by this script
when the documentation is built.
"""
import time
from pathlib import Path

import abel
import matplotlib.pyplot as plt
import numpy as np

import korvind

# sphinx_gallery_thumbnail_number = 2

# %%
# The image
# ---------
# Loaded as PyAbel's own example loads it: ``numpy.loadtxt`` reads the
# ``.bz2`` file directly. The samples are detected electrons, counts. The
# path is from ``docs/examples/``, where the build runs the script.

image = np.loadtxt(Path("..", "data", "O2-ANU1024.txt.bz2"))
rows, cols = image.shape
print(f"{rows} x {cols} pixels, {image.sum():.0f} counts, "
      f"at most {image.max():.0f} in a pixel")
print(f"every sample a whole number: {np.all(image == np.round(image))}")

# %%
# The inversion
# -------------
# ``axis="auto"`` finds the axis from the image, on a column boundary (a
# whole number) or through a column centre (N.5). The default peel of the
# float output is the linear one: ring values that noise makes negative are
# kept, so every value is linear in the counts and sums, averages and fits
# of them are unbiased. ``noise="poisson"`` says the samples are counts, and
# ``return_sigma=True`` propagates their noise to the standard deviation of
# every value. ``pixsize=1.0`` keeps the values in counts per pixel, the
# scale of PyAbel's transforms with ``dr=1``.

found = korvind.find_axis(image)
values, sigma, info = korvind.invert(image, axis="auto", pixsize=1.0,
                                     noise="poisson", return_sigma=True,
                                     return_info=True)
axis = info.axis[0]
kind = "the centre of column" if axis % 1 else "the boundary before column"
print(f"axis found: {axis}, {kind} {int(axis)}")
print(f"the symmetry centre estimated at {found.centre:.2f}, "
      f"confidence {found.confidence:.2f}")
print(f"peel: {info.peel}; values set to 0 by the peel: {info.zeroed[0]}")

# %%
# The left half of the picture is the measured projection, the right half
# the slice through the distribution (each in its own grey scale).

middle = int(axis)
slice_scale = values[:, middle + 100:].max()
joined = np.hstack([image[:, :middle] / image.max(),
                    np.clip(values[:, middle:] / slice_scale, 0, None)])
fig, ax = plt.subplots(figsize=(6, 5.4), constrained_layout=True)
ax.imshow(joined, cmap="gray_r", vmin=0, vmax=1)
ax.axvline(axis - 0.5, color="C3", lw=0.6)
ax.set_title(f"projection (left) | korvind's slice (right), axis {axis}")
ax.set_xlabel("column")
ax.set_ylabel("row")

# %%
# The speed distribution and the anisotropy
# -----------------------------------------
# :func:`korvind.distributions` folds the slice about the axis and the
# centre row (``row="auto"`` finds the row on the slice) and fits
# ``c0 [1 + beta2 P2(cos theta) + beta4 P4(cos theta)]`` in every one-pixel
# radius bin; the intensity is ``4 pi r^2 c0``, the speed distribution. The
# rings are the radial ranges of PyAbel's own example of this image
# (``examples/example_O2_PES_PAD.py``); each range is summed pixel by pixel.
# Given ``sigma``, the errors are propagated from the counts.

rings = [(93, 111), (145, 162), (255, 280), (330, 350), (350, 370),
         (370, 390), (390, 410), (410, 430)]
d = korvind.distributions(values, axis=axis, row="auto", sigma=sigma,
                          ranges=rings)
print(f"centre row found: {d.row}")
print()
print("   ring     intensity            beta2            beta4")
for s in d.ranges:
    print(f"{s.lo:4.0f}-{s.hi:3.0f}"
          f" {s.intensity:9.0f} +- {s.intensity_error:5.0f}"
          f"  {s.beta2:+.3f} +- {s.beta2_error:.3f}"
          f"  {s.beta4:+.3f} +- {s.beta4_error:.3f}")

# %%
# Per radius bin, with one-standard-deviation error bars (a band for the
# intensity, drawn again magnified for the weak inner rings; bars for beta
# where the intensity is above 2 % of its peak), and each ring's values at
# its middle.

top = np.nanmax(d.intensity)
bright = d.intensity > 0.02 * top
fig, (speed_ax, weak_ax, beta_ax) = plt.subplots(
    3, 1, figsize=(8, 8), sharex=True, constrained_layout=True,
    gridspec_kw={"height_ratios": [3, 2, 3]})
for ax in (speed_ax, weak_ax):
    ax.fill_between(d.r, d.intensity - d.intensity_error,
                    d.intensity + d.intensity_error,
                    color="C0", alpha=0.4, lw=0)
    ax.plot(d.r, d.intensity, "C0-", lw=0.6)
for lo, hi in rings:
    for ax in (speed_ax, weak_ax, beta_ax):
        ax.axvspan(lo, hi, color="0.9", zorder=0)
speed_ax.set_ylabel("intensity (4 pi r² c0)")
speed_ax.set_title("speed distribution and anisotropy, "
                   "errors of one standard deviation")
weak_ax.set_ylim(-0.005 * top, 0.015 * top)
weak_ax.set_ylabel("the same, magnified")
middles = np.array([(lo + hi) / 2 for lo, hi in rings])
for name, colour in (("beta2", "C3"), ("beta4", "C2")):
    value, error = getattr(d, name), getattr(d, name + "_error")
    beta_ax.errorbar(d.r[bright], value[bright], error[bright], fmt=".",
                     color=colour, ms=2, lw=0.5, alpha=0.5)
    beta_ax.errorbar(middles, [getattr(s, name) for s in d.ranges],
                     [getattr(s, name + "_error") for s in d.ranges],
                     fmt="o", color=colour, ms=5, capsize=3,
                     label=f"{name} of each ring")
beta_ax.axhline(0, color="k", lw=0.5)
beta_ax.set_ylim(-1.3, 1.3)
beta_ax.set_xlim(0, 450)
beta_ax.set_xlabel("radius (pixels)")
beta_ax.set_ylabel("anisotropy")
beta_ax.legend(loc="lower left", fontsize=8)

# %%
# Smoothing on and off
# --------------------
# The default smoothing (1/4, 1/2, 1/4 over the ring values) divides the
# noise of the values and widens sharp rings a little. ``smooth=False``
# gives the exact solution of the ring model.

sharp, sharp_sigma = korvind.invert(image, axis=axis, pixsize=1.0,
                                    smooth=False, noise="poisson",
                                    return_sigma=True)
d_sharp = korvind.distributions(sharp, axis=axis, row=d.row,
                                sigma=sharp_sigma, ranges=rings)
counted = sigma > 0
print(f"sigma of a value, smooth=False over the default: median "
      f"{np.median(sharp_sigma[counted] / sigma[counted]):.2f}")

# %%
# Are the error bars right?
# -------------------------
# Each bin's errors take the slice's values as independent. Along a row the
# peel correlates neighbouring values, and a ring adds up some twenty
# radii. A parametric bootstrap tells what the noise really does: draw fresh
# Poisson counts about the measured ones, run the same analysis on each
# draw (axis and row held), with and without smoothing, and take the spread
# of beta2.

generator = np.random.default_rng(454)
draws = 60
single_bins = [150, 270, 379]
redraws = {True: [], False: []}
started = time.perf_counter()
for n in range(draws):
    counts = generator.poisson(image).astype(np.float32)
    for smooth in (True, False):
        redrawn = korvind.invert(counts, axis=axis, pixsize=1.0,
                                 smooth=smooth)
        again = korvind.distributions(redrawn, axis=axis, row=d.row,
                                      ranges=rings)
        redraws[smooth].append([again.beta2[k] for k in single_bins]
                               + [s.beta2 for s in again.ranges])
seconds = time.perf_counter() - started
print(f"beta2's error, propagated, against the spread of {draws} Poisson "
      f"redraws ({seconds:.1f} s);")
print(f"the spread itself is uncertain by about "
      f"{1 / np.sqrt(2 * (draws - 1)):.0%}")
print()
print("                     default                smooth=False")
print("  where        propagated spread ratio  propagated spread ratio")
where = ([f"bin r = {k:3d}" for k in single_bins]
         + [f"ring {lo:3d}-{hi:3d}" for lo, hi in rings])
columns = []
for smooth, found_d in ((True, d), (False, d_sharp)):
    propagated = ([found_d.beta2_error[k] for k in single_bins]
                  + [s.beta2_error for s in found_d.ranges])
    spread = np.std(redraws[smooth], axis=0, ddof=1)
    columns.append((propagated, spread))
for n, name in enumerate(where):
    line = f"  {name:13}"
    for propagated, spread in columns:
        line += (f" {propagated[n]:8.4f} {spread[n]:7.4f} "
                 f"{propagated[n] / spread[n]:5.2f}  ")
    print(line.rstrip())

# %%
# With the default smoothing, a single bin's propagated error matches the
# spread of the redraws, within the spread's own uncertainty; without it,
# the bins far out are already somewhat conservative. A ring's propagated
# error is larger than its spread in both: the peel's neighbouring values
# are anti-correlated (the smoothing takes out much of that, not all), their
# errors partly cancel in the sum over a ring's radii, and the propagation,
# taking the values as independent, does not see it. The smoothing changes
# a ring's spread far less than its propagated error, which changes as a
# single value's does. The rings' error bars are therefore conservative, by the
# ratio printed, the more so without smoothing; a bootstrap like this one
# gives the tighter figure where it matters.

# %%
# PyAbel on the same image
# ------------------------
# PyAbel 0.9.1's ``three_point`` transform, given each half with its axis
# pixel in column 0 (PyAbel's origin column ``c`` is korvind's axis
# ``c + 0.5``, its origin row ``r`` korvind's row ``r + 0.5``), the column
# on the axis the mean of its two halves as in korvind; then its
# ``Distributions`` at order 4 with ``method="nearest"``, the binning
# korvind's distributions share, about the same pixel centre; and per ring
# its ``radial_integration``, the method of PyAbel's own example of this
# image (beta2 alone, its error from the fit).

on_pixel = axis % 1 == 0.5 and d.row % 1 == 0.5
print(f"axis and row both on pixel centres, as PyAbel takes them: {on_pixel}")
c = int(axis - 0.5)
origin = (int(d.row - 0.5), c)
print(f"PyAbel's origin (row, column): {origin}")
right = abel.dasch.three_point_transform(image[:, c:], basis_dir=None,
                                         dr=1.0)
left = abel.dasch.three_point_transform(image[:, :c + 1][:, ::-1],
                                        basis_dir=None, dr=1.0)[:, ::-1]
three_point = np.hstack([left[:, :c], (left[:, c:] + right[:, :1]) / 2,
                         right[:, 1:]])
pyabel = abel.tools.vmi.Distributions(origin=origin, order=4,
                                      method="nearest").image(three_point)
pyabel_intensity = pyabel.Ibeta()[0]
pyabel_r = np.arange(len(pyabel_intensity), dtype=float)
pyabel_rings = abel.tools.vmi.radial_integration(three_point, origin=origin,
                                                 radial_ranges=rings)[0]

# %%
# The strongest ring's width, in each method's speed distribution as it
# comes (no factor fitted: all are counts per pixel):

def fwhm(r, intensity):
    """The strongest peak's radius and its full width at half maximum, in
    pixels, the half-maximum crossings interpolated linearly."""
    peak = int(np.nanargmax(intensity))
    half = intensity[peak] / 2
    lo = peak
    while intensity[lo - 1] > half:
        lo -= 1
    hi = peak
    while intensity[hi + 1] > half:
        hi += 1
    left = r[lo - 1] + ((half - intensity[lo - 1])
                        / (intensity[lo] - intensity[lo - 1]))
    right = r[hi] + ((intensity[hi] - half)
                     / (intensity[hi] - intensity[hi + 1]))
    return r[peak], (right - left) * (r[1] - r[0])


widths = {"korvind": fwhm(d.r, d.intensity),
          "korvind, smooth=False": fwhm(d_sharp.r, d_sharp.intensity),
          "PyAbel three_point": fwhm(pyabel_r, pyabel_intensity)}
for name, (where, width) in widths.items():
    print(f"{name:22} peak at r = {where:.0f}, FWHM {width:.2f} pixels")

fig, (whole_ax, zoom_ax) = plt.subplots(
    1, 2, figsize=(10, 3.8), constrained_layout=True,
    gridspec_kw={"width_ratios": [2, 1]})
for ax in (whole_ax, zoom_ax):
    ax.plot(d.r, d.intensity, "C0-", lw=1, label="korvind")
    ax.plot(d_sharp.r, d_sharp.intensity, "C1-", lw=0.8,
            label="korvind, smooth=False")
    ax.plot(pyabel_r, pyabel_intensity, "k--", lw=0.8,
            label="PyAbel three_point")
whole_ax.set_xlim(0, 450)
whole_ax.set_xlabel("radius (pixels)")
whole_ax.set_ylabel("intensity")
whole_ax.legend(fontsize=8)
whole_ax.set_title("speed distribution")
peak_r = widths["korvind"][0]
zoom_ax.set_xlim(peak_r - 12, peak_r + 12)
zoom_ax.set_xlabel("radius (pixels)")
zoom_ax.set_title("the strongest ring")

# %%
# beta2 of each ring: korvind's (propagated errors), korvind's with
# smoothing off, and PyAbel's (its ``radial_integration``, as in its
# example).

print("   ring    korvind          smooth=False     PyAbel three_point")
for (lo, hi), s, s_sharp, (beta, error) in zip(rings, d.ranges,
                                               d_sharp.ranges, pyabel_rings):
    print(f"{lo:4d}-{hi:3d}  {s.beta2:+.3f} +- {s.beta2_error:.3f}"
          f"   {s_sharp.beta2:+.3f} +- {s_sharp.beta2_error:.3f}"
          f"   {beta:+.3f} +- {error:.3f}")
pulls = [(s.beta2 - beta) / np.hypot(s.beta2_error, error)
         for s, (beta, error) in zip(d.ranges, pyabel_rings)]
print(f"korvind - PyAbel, in their combined standard errors: "
      f"{min(pulls):+.2f} to {max(pulls):+.2f}")

fig, ax = plt.subplots(figsize=(8, 3.6), constrained_layout=True)
ax.errorbar(middles - 2, [s.beta2 for s in d.ranges],
            [s.beta2_error for s in d.ranges],
            fmt="o", color="C0", capsize=3, label="korvind")
ax.errorbar(middles, [s.beta2 for s in d_sharp.ranges],
            [s.beta2_error for s in d_sharp.ranges],
            fmt="s", color="C1", ms=4, capsize=3,
            label="korvind, smooth=False")
ax.errorbar(middles + 2, [beta for beta, _ in pyabel_rings],
            [error for _, error in pyabel_rings],
            fmt="^", color="k", ms=4, capsize=3,
            label="PyAbel three_point, radial_integration")
ax.axhline(0, color="k", lw=0.5)
ax.set_xlabel("radius (pixels)")
ax.set_ylabel("beta2 of each ring")
ax.set_ylim(-1.2, 0.8)
ax.legend(fontsize=8, loc="upper right")

# %%
# What to take from it
# --------------------
# The axis and the centre row found here are pixel centres, which PyAbel
# takes as its origin, so the two analyses share their geometry and their
# binning; what differs is the inversion, and the ring fit: PyAbel's
# ``radial_integration`` fits beta2 alone on a polar grid, korvind's ranges
# give beta2 and beta4 from the pixels themselves. The rings' beta2 agree
# (the differences are printed in units of their combined errors). The
# smoothing widens the sharpest ring and divides the noise of single values;
# ``smooth=False`` resolves the ring more sharply than ``three_point``, at
# the cost of noise. The propagated error of a single radius bin is right;
# that of a ring of many bins is conservative (the bootstrap above).
