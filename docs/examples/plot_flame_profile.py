"""
Radial emission of a flame, in mm
=================================

A flame seen from the side: its emission is rotationally symmetric about the
burner's axis, and a camera records its projection. This page makes such an
image from a known radial profile, with the camera's Poisson noise, inverts
it into the local emission in physical units (counts per mm of the line of
sight), with the uncertainty of every value and the residual, and sets the
result against the truth.

Every number on this page is printed by this script when the documentation
is built.
"""
import matplotlib.pyplot as plt
import numpy as np

import korvind

# %%
# A known flame
# -------------
# A hollow flame front that narrows with height (a Gaussian shell of
# emission, 0.35 mm from its peak to 1/e, about a weak broad core), on
# pixels of 0.05 mm. The axis runs through the centre of column 150, so
# column ``150 + m`` lies at radius ``m`` pixels on either side.
# ``korvind.project`` turns the profile, in counts per mm, into the image
# the camera sees, in counts.

pixsize = 0.05
rows, cols, centre = 120, 301, 150
height = (rows - np.arange(rows)) * pixsize          # mm above the burner
radius = np.abs(np.arange(cols) - centre) * pixsize   # mm from the axis
front = 5.5 * np.sqrt(1 - height / (1.15 * height.max())) # its radius, mm
r, front = np.meshgrid(radius, front)
truth = (150 * np.exp(-((r - front) / 0.35) ** 2)
         + 25 * np.exp(-(r / 2.0) ** 2)).astype(np.float32)  # counts per mm
expected = korvind.project(truth, axis=centre + 0.5, pixsize=pixsize)
counts = np.random.default_rng(7).poisson(expected).astype(np.uint16)
print(f"image {rows} x {cols}, pixels of {pixsize} mm")
print(f"the brightest pixel expects {expected.max():.0f} counts, "
      f"the column on the axis {expected[:, centre].min():.0f} or more")

# %%
# The inversion
# -------------
# ``pixsize`` in mm gives the values in counts per mm of the line of sight,
# the scale of ``truth``. ``noise="poisson"`` propagates the
# counts' noise to the standard deviation of every value;
# ``return_residual=True`` gives the image less the projection of the
# result, what the inversion leaves unexplained.

emission, sigma, residual, axes = korvind.invert(
    counts, axis="auto", pixsize=pixsize, noise="poisson", return_sigma=True,
    return_residual=True, return_axis=True)
print(f"axis found: {axes[0]} (made about {centre + 0.5})")

fig, (image_ax, slice_ax) = plt.subplots(1, 2, figsize=(10, 2.8),
                                         constrained_layout=True)
extent = (-centre * pixsize, (cols - centre) * pixsize, 0, rows * pixsize)
image_ax.imshow(counts, cmap="inferno", extent=extent)
image_ax.set_title("the camera's image (counts)")
shown = slice_ax.imshow(emission, cmap="inferno", extent=extent, vmin=0,
                        vmax=1.2 * truth.max())
slice_ax.set_title("the inversion (counts per mm)")
fig.colorbar(shown, ax=slice_ax, shrink=0.9)
for ax in (image_ax, slice_ax):
    ax.set_xlabel("x (mm)")
    ax.set_ylabel("height (mm)")

# %%
# One height against the truth
# ----------------------------
# The right half of the row 3 mm above the burner, each column at its
# radius, with a band of one standard deviation.

row = int(np.argmin(np.abs(height - 3.0)))
right = slice(centre, cols)
fig, (profile_ax, residual_ax) = plt.subplots(
    2, 1, figsize=(8, 6), sharex=True, constrained_layout=True,
    gridspec_kw={"height_ratios": [2, 1]})
profile_ax.fill_between(radius[right], (emission - sigma)[row, right],
                        (emission + sigma)[row, right], color="C0",
                        alpha=0.35, lw=0,
                        label="korvind, one standard deviation")
profile_ax.plot(radius[right], emission[row, right], "C0-", lw=1,
                label="korvind")
profile_ax.plot(radius[right], truth[row, right], "k--", lw=1, label="truth")
profile_ax.set_ylabel("emission (counts per mm)")
profile_ax.set_ylim(-0.3 * truth.max(), 1.3 * truth.max())
profile_ax.set_title(f"{height[row]:.2f} mm above the burner")
profile_ax.legend(fontsize=8)
residual_ax.plot(radius[right], residual[row, right], "C2.-", ms=2, lw=0.5,
                 label="residual (counts)")
residual_ax.plot(radius[right], np.sqrt(expected[row, right]), "k:", lw=1,
                 label="the counts' standard deviation")
residual_ax.axhline(0, color="k", lw=0.5)
residual_ax.set_xlabel("radius (mm)")
residual_ax.set_ylabel("counts")
residual_ax.legend(fontsize=8)

# %%
# How well the uncertainty describes the error
# --------------------------------------------
# The error of every value against the truth, in units of its own sigma,
# over the image (the column on the axis left out), and the residual
# against the counts' own noise. ``noise="poisson"`` takes each pixel's
# variance from its own count, the only estimate a single image offers; a
# pixel that caught no count gets none, though it expected some. So the
# values are split by their pixel's count.

for name, smooth in (("default", True), ("smooth=False", False)):
    values, spread = korvind.invert(counts, axis=axes[0], pixsize=pixsize,
                                    smooth=smooth, noise="poisson",
                                    return_sigma=True)
    print(f"{name}: median sigma {np.median(spread[counts > 0]):.1f} "
          f"counts per mm; (value - truth) / sigma")
    for label, chosen in (("with counts", counts > 0),
                          ("with none", (counts == 0) & (spread > 0))):
        chosen &= radius > 0
        pull = (values - truth)[chosen] / spread[chosen]
        print(f"  {pull.size:5d} values, pixels {label:11}: "
              f"mean {pull.mean():+.3f}, std {pull.std():.3f}, "
              f"within 1: {np.mean(np.abs(pull) < 1):.0%}")
print(f"residual: RMS {np.sqrt(np.mean(residual ** 2)):.2f} counts, "
      f"against the counts' RMS noise {np.sqrt(expected.mean()):.2f}")

# %%
# Where the pixels hold counts, the values scatter about the truth as their
# sigma says, a standard normal's worth, with and without smoothing, and
# their mean error is near zero: the linear peel, the float output's
# default, does not bias them, and the smoothing costs this broad front
# nothing visible. At the flame's outer edge, where a pixel expects less
# than one count and often catches none, sigma understates the error: read
# those values with care. The residual is the part of the noise the
# smoothing takes out, below the counts' own noise and without structure:
# nothing of the flame is left out of the result.
