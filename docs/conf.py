"""Sphinx configuration of korvind's documentation (docs/; built by .ci/run
with warnings as errors: sphinx-build -W -b html docs docs/_build/html)."""
import re
import sys
from pathlib import Path

# The API pages document the package's sources; the compiled engine is not
# needed for that, so the docs build without it.
sys.path.insert(0, str(Path(__file__).parent.parent / "python"))
autodoc_mock_imports = ["korvind._korvind"]

project = "korvind"
author = "korvind developers"
copyright = author
release = re.search(r"project\(korvind VERSION ([0-9.]+)",
                    (Path(__file__).parent.parent / "CMakeLists.txt").read_text()).group(1)
version = release

extensions = ["myst_parser", "sphinx.ext.autodoc", "sphinx.ext.napoleon"]
source_suffix = {".md": "markdown"}
exclude_patterns = ["_build", "requirements.txt"]
myst_heading_anchors = 3
autodoc_member_order = "bysource"
autodoc_typehints = "description"
napoleon_numpy_docstring = True
napoleon_google_docstring = False
html_theme = "alabaster"
html_static_path = []
# The Python API's overloads by output: numpy's ArrayLike and the package's
# result types by name, rather than spelt out.
autodoc_type_aliases = {"ArrayLike": "numpy.typing.ArrayLike", "Values": "korvind.Values",
                        "Samples": "korvind.Samples", "Axes": "korvind.Axes",
                        "Options": "korvind.Options"}
