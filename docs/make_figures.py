"""Draws the documentation's matplotlib figures into docs/:

  geometries.png     the two places of the axis (docs/conventions.md)
  rings-example.png  the worked example, projection and inversion side by
                     side (README.md); from examples/rings.pgm and its
                     inversion, the PGM file given as the first argument

    python3 docs/make_figures.py RINGS_INVERTED_PGM

docs/make_pictures.sh runs it after inverting the example. Needs numpy and
matplotlib (pip install numpy matplotlib).
"""
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.patches import Arc, Rectangle  # noqa: E402

docs = Path(__file__).resolve().parent
root = docs.parent


def read_pgm(path):
    """A raw (P5) PGM image as a 2-D array."""
    data = Path(path).read_bytes()
    fields, at = [], 2
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    width, height, maxval = fields
    dtype = ">u2" if maxval > 255 else "u1"
    return np.frombuffer(data, dtype, width * height, at + 1).reshape(height, width)


def draw_geometry(ax, cols, axis, title, pyabel):
    """One row of cols pixels with the axis at axis (edge coordinates), the
    ring edges above it as half circles, and each column's radius below."""
    boundary = axis == int(axis)
    for c in range(cols):
        shared = not boundary and c == int(axis)
        ax.add_patch(Rectangle((c, 0), 1, 1, facecolor="#fdd49e" if shared else "#deebf7",
                               edgecolor="#444444", lw=1))
        ax.text(c + 0.5, 0.5, str(c), ha="center", va="center", fontsize=10, zorder=6,
                bbox=dict(boxstyle="square,pad=0.1", facecolor="#fdd49e" if shared else "#deebf7",
                          edgecolor="none"))
        radius = abs(c + 0.5 - axis)
        ax.plot(c + 0.5, 1.0, "o", color="#d62728", ms=4, zorder=5)
        ax.text(c + 0.5, -0.35, f"{radius:g}", ha="center", va="center", fontsize=9,
                color="#d62728")
    # Ring edges: at whole radii about a boundary, at half radii about a centre.
    first = 1.0 if boundary else 0.5
    edges = np.arange(first, cols, 1.0)
    for r in edges:
        if axis - r < -0.01 and axis + r > cols + 0.01:
            continue
        ax.add_patch(Arc((axis, 1.0), 2 * r, 2 * r, theta1=0, theta2=180, color="#6baed6", lw=1))
    # Above the row only, so that the number of a column it halves stays legible.
    ax.plot([axis, axis], [1.0, 1.0 + cols / 2], color="black", lw=1.5, ls="--", zorder=4)
    ax.text(axis, 1.15 + cols / 2, f"axis {axis:g}", ha="center", va="bottom", fontsize=10)
    ax.text(-0.2, -0.35, "radius", ha="right", va="center", fontsize=9, color="#d62728")
    ax.text(-0.2, 0.5, "column", ha="right", va="center", fontsize=9)
    ax.text(cols / 2, -1.0, pyabel, ha="center", va="center", fontsize=9, style="italic")
    ax.text(cols / 2, 2.0 + cols / 2, title, ha="center", va="bottom", fontsize=11)
    ax.set_xlim(-1.6, cols + 0.3)
    ax.set_ylim(-1.3, 2.7 + cols / 2)
    ax.set_aspect("equal")
    ax.axis("off")


def geometries():
    fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4.2))
    draw_geometry(left, 8, 4.0, "-axis 4: on the boundary before column 4",
                  "no PyAbel origin: it lies between columns 3 and 4")
    draw_geometry(right, 7, 3.5, "-axis 3.5: through the centre of column 3",
                  "PyAbel: origin = 3 (column 3 at radius 0)")
    fig.text(0.5, 0.02, "Blue arcs: ring edges. Red dots: the radius each column's value "
             "belongs to. Orange: the column both halves share.", ha="center", fontsize=9)
    fig.tight_layout(rect=(0, 0.05, 1, 1))
    fig.savefig(docs / "geometries.png", dpi=100)
    plt.close(fig)


def rings_example(inverted_path):
    projection = read_pgm(root / "examples" / "rings.pgm")
    inverted = read_pgm(inverted_path)
    fig, axes = plt.subplots(1, 2, figsize=(10, 3.1))
    for ax, image, title in ((axes[0], projection, "projection: examples/rings.pgm"),
                             (axes[1], inverted, "inversion: korvind examples/rings.pgm")):
        ax.imshow(image, cmap="gray", vmin=0, vmax=image.max(), interpolation="nearest")
        ax.set_title(title, fontsize=11)
        ax.set_xticks([0, 64, 128, 192, 255])
        ax.set_yticks([0, 64, 127])
    fig.tight_layout()
    fig.savefig(docs / "rings-example.png", dpi=100)
    plt.close(fig)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    geometries()
    rings_example(sys.argv[1])
    print("wrote docs/geometries.png docs/rings-example.png")
