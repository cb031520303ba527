"""The type information the package ships (annotations, the extension's stub,
py.typed) holds together and tells a caller of a wrong setting."""
import subprocess
import sys

import pytest

CALLER = '''
import numpy as np
import korvind
values: np.ndarray = korvind.invert(np.zeros((2, 8), np.uint16), axis="auto", side="left")
found: korvind.AxisFinding = korvind.find_axis(np.zeros((2, 8), np.uint16))
boundary: int = found.boundary
korvind.invert(values, side="top")
'''


def test_types(tmp_path):
    pytest.importorskip("mypy", reason="the type check needs mypy (python/requirements-test.txt)")
    package = subprocess.run([sys.executable, "-m", "mypy", "-p", "korvind"], cwd=tmp_path,
                             capture_output=True, text=True)
    assert package.returncode == 0, package.stdout
    (tmp_path / "caller.py").write_text(CALLER)
    caller = subprocess.run([sys.executable, "-m", "mypy", "caller.py"], cwd=tmp_path,
                            capture_output=True, text=True)
    errors = [line for line in caller.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1 and "caller.py:7:" in errors[0] and '"side"' in errors[0], \
        caller.stdout
