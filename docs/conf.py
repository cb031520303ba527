"""Sphinx configuration of korvind's documentation (docs/; built by .ci/run
with warnings as errors: sphinx-build -W --keep-going -b html docs
build-docs/html, after pip install . and pip install -r
docs/requirements.txt)."""
import re
from pathlib import Path

# The API pages and the gallery's scripts use the installed package, the
# compiled engine with it: the gallery runs its scripts during the build.
project = "korvind"
author = "korvind developers"
copyright = author
release = re.search(r"project\(korvind VERSION ([0-9.]+)",
                    (Path(__file__).parent.parent / "CMakeLists.txt").read_text()).group(1)
version = release

extensions = ["myst_parser", "sphinx.ext.autodoc", "sphinx.ext.napoleon",
              "sphinx_gallery.gen_gallery"]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
# examples/ holds the gallery's sources, which the gallery turns into pages
# under gallery/; data/ the examples' input and its licence.
exclude_patterns = ["_build", "requirements.txt", "examples", "data"]
myst_heading_anchors = 3
autodoc_member_order = "bysource"
autodoc_typehints = "description"
napoleon_numpy_docstring = True
napoleon_google_docstring = False
html_theme = "pydata_sphinx_theme"
html_static_path = []
html_theme_options = {"navigation_with_keys": False, "show_toc_level": 2}
html_title = f"korvind {release}"
# The Python API's overloads by output: numpy's ArrayLike and the package's
# result types by name, rather than spelt out.
autodoc_type_aliases = {"ArrayLike": "numpy.typing.ArrayLike", "Values": "korvind.Values",
                        "Samples": "korvind.Samples", "Axes": "korvind.Axes",
                        "Options": "korvind.Options"}

# Every build runs every example afresh (a clean checkout has nothing to
# reuse), and a script that fails fails the build.
sphinx_gallery_conf = {
    "examples_dirs": "examples",
    "gallery_dirs": "gallery",
    "filename_pattern": r"/plot_",
    "within_subsection_order": "sphinx_gallery.sorting.ExampleTitleSortKey",
    "capture_repr": (),
    "remove_config_comments": True,
    "download_all_examples": False,
    "abort_on_example_error": True,
    "matplotlib_animations": False,
    "image_srcset": [],
    "show_memory": False,
}
