"""Draws docs/o2-speed.png (docs/estimates.md, README.md): the speed
distribution of a measured photo-electron image, the O2- image of
docs/data/, with the error of every radius bin propagated from the counts,
and prints what it shows.

    python docs/make_o2_figure.py

The gallery's "From a photo-electron image to beta"
(docs/examples/plot_o2_beta.py) takes the same image through the same steps
and further. Needs the korvind package (pip install .), numpy and matplotlib
(pip install -r docs/requirements.txt).
"""
from pathlib import Path

import matplotlib
import numpy as np

import korvind

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

HERE = Path(__file__).parent
WEAK = (60, 140)


def main():
    image = np.loadtxt(HERE / "data" / "O2-ANU1024.txt.bz2")
    values, sigma, axes = korvind.invert(image, axis="auto", pixsize=1.0, noise="poisson",
                                         return_sigma=True, return_axis=True)
    d = korvind.distributions(values, axis=axes[0], row="auto", sigma=sigma)
    print(f"axis {d.axis}, row {d.row}; {len(d.r)} bins")
    weak = (d.r >= WEAK[0]) & (d.r <= WEAK[1])
    top = np.nanmax(d.intensity)
    print(f"peak intensity {top:.4g} at r = {d.r[np.nanargmax(d.intensity)]:.0f}; "
          f"errors {np.nanmin(d.intensity_error[weak]):.3g} to "
          f"{np.nanmax(d.intensity_error[weak]):.3g} at r = {WEAK[0]} to {WEAK[1]}")

    fig, (whole_ax, weak_ax) = plt.subplots(2, 1, figsize=(8, 5.2), constrained_layout=True)
    whole_ax.fill_between(d.r, d.intensity - d.intensity_error,
                          d.intensity + d.intensity_error, color="C0", alpha=0.4, lw=0)
    whole_ax.plot(d.r, d.intensity, "C0-", lw=0.7)
    whole_ax.axvspan(*WEAK, color="0.92", zorder=0)
    whole_ax.set_xlim(0, 450)
    whole_ax.set_ylabel("intensity (4 pi r² c0)")
    whole_ax.set_title(f"the O2- image of PyAbel's examples: speed distribution about axis "
                       f"{d.axis}, row {d.row}")
    weak_ax.errorbar(d.r[weak], d.intensity[weak], d.intensity_error[weak], fmt=".",
                     color="C0", ms=3, lw=0.7, capsize=1.5)
    weak_ax.axhline(0, color="k", lw=0.5)
    weak_ax.set_xlim(*WEAK)
    weak_ax.set_xlabel("radius (pixels)")
    weak_ax.set_ylabel("intensity")
    weak_ax.set_title(f"r = {WEAK[0]} to {WEAK[1]}, every bin with its standard error "
                      f"(noise='poisson')")
    fig.savefig(HERE / "o2-speed.png", dpi=80)


if __name__ == "__main__":
    main()
