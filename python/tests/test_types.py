"""The type information the package ships (annotations, the extension's stub,
py.typed) holds together, gives each output its array type, and tells a
caller of a wrong setting."""
import subprocess
import sys

import pytest

CALLER = '''
from typing import Tuple, Union
import numpy as np
import numpy.typing as npt
import korvind
image = np.zeros((2, 8), np.uint16)
values: npt.NDArray[np.float32] = korvind.invert(image, axis="auto", side="left")
samples: npt.NDArray[Union[np.uint8, np.uint16]] = korvind.invert(image, output="samples")
pair: Tuple[npt.NDArray[np.float32], npt.NDArray[np.intc]] = korvind.invert(
    image, return_axis=True, pixsize=0.05)
with korvind.Engine() as engine:
    mine: npt.NDArray[np.float32] = engine.invert(image, threads=1, linear=True)
    both = engine.invert(image, output="samples", return_axis=True, maxval=4095)
    axes: npt.NDArray[np.intc] = both[1]
found: korvind.AxisFinding = korvind.find_axis(image)
boundary: int = found.boundary
try:
    korvind.invert(image, axis=boundary)
except korvind.SettingsError as fault:
    named: Union[str, None] = fault.setting
wrong: npt.NDArray[np.float32] = korvind.invert(image, output="samples")  # error
korvind.invert(image, side="top")  # error
korvind.invert(image, pixsise=0.1)  # error
'''
# The lines of CALLER that must be errors: samples are not float32, "top" is
# no side, pixsise is no argument.
ERROR_LINES = {n for n, line in enumerate(CALLER.splitlines(), 1) if line.endswith("# error")}


def test_types(tmp_path):
    pytest.importorskip("mypy", reason="the type check needs mypy (python/requirements-test.txt)")
    package = subprocess.run([sys.executable, "-m", "mypy", "-p", "korvind"], cwd=tmp_path,
                             capture_output=True, text=True)
    assert package.returncode == 0, package.stdout
    (tmp_path / "caller.py").write_text(CALLER)
    caller = subprocess.run([sys.executable, "-m", "mypy", "caller.py"], cwd=tmp_path,
                            capture_output=True, text=True)
    errors = [line for line in caller.stdout.splitlines() if ": error:" in line]
    lines = {int(line.split(":")[1]) for line in errors}
    assert lines == ERROR_LINES, caller.stdout
