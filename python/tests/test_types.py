"""The type information the package ships (annotations, the extension's stub,
py.typed) holds together, gives each output its array type, and tells a
caller of a wrong setting."""
import subprocess
import sys

import pytest

CALLER = '''
from typing import List, Tuple, Union
import numpy as np
import numpy.typing as npt
import korvind
image = np.zeros((2, 8), np.uint16)
values: npt.NDArray[np.float32] = korvind.invert(image, axis="auto", side="left")
centred: npt.NDArray[np.float32] = korvind.invert(image, axis=3.5, smooth=False, linear=None)
samples: npt.NDArray[Union[np.uint8, np.uint16]] = korvind.invert(image, output="samples")
pair: Tuple[npt.NDArray[np.float32], npt.NDArray[np.float64]] = korvind.invert(
    image, return_axis=True, pixsize=0.05)
measured: Tuple[npt.NDArray[np.float32], npt.NDArray[np.float32]] = korvind.invert(
    image, noise="poisson", gain=2.0, return_sigma=True, background="edge")
both: Tuple[npt.NDArray[np.float32], npt.NDArray[np.float32], npt.NDArray[np.float32]] = \
    korvind.invert(image, noise=1.5, return_sigma=True, return_residual=True)
anything = korvind.invert(image, return_sigma=True, return_axis=True, return_info=True, noise=1.0)
with korvind.Engine() as engine:
    mine: npt.NDArray[np.float32] = engine.invert(image, threads=1, linear=True)
    two = engine.invert(image, output="samples", return_axis=True, maxval=4095)
    axes: npt.NDArray[np.float64] = two[1]
    back: npt.NDArray[np.float32] = engine.project(mine, axis=4, pixsize=0.1)
found: korvind.AxisFinding = korvind.find_axis(image)
axis: float = found.axis
row: float = korvind.find_row(image).row
d: korvind.Distributions = korvind.distributions(mine, axis=axis, row=row, ranges=[(1, 3)])
ranges: List[korvind.RangeSummary] = d.ranges
projected: npt.NDArray[np.float32] = korvind.project(mine, axis=axis, side="right")
try:
    korvind.invert(image, axis=axis)
except korvind.SettingsError as fault:
    named: Union[str, None] = fault.setting
wrong: npt.NDArray[np.float32] = korvind.invert(image, output="samples")  # error
korvind.invert(image, side="top")  # error
korvind.invert(image, pixsise=0.1)  # error
korvind.invert(image, background="dark")  # error
korvind.project(mine, smooth=False)  # error
korvind.invert(image, noise="gauss")  # error
'''
# The lines of CALLER that must be errors: samples are not float32, "top" is
# no side, pixsise is no argument, "dark" no background, a projection does
# not smooth, "gauss" is no noise model.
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
