"""One version: the package's (pyproject.toml reads it from CMakeLists.txt)
is the one the engine inside it was built with."""
import korvind
from korvind import _korvind


def test_package_version_is_the_engines():
    assert korvind.__version__ != "unknown"
    assert _korvind.engine_version == "korvind " + korvind.__version__
