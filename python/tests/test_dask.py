"""The guide's Dask example, as written there, on a LocalCluster of two worker
processes, gives what one direct call gives."""
import os
import subprocess
import sys

import numpy as np
import pytest

import korvind
from conftest import SOURCE, rings

GUIDE = os.path.join(SOURCE, "docs", "python.md")
HEADING = "## Many frames, many machines: Dask"


def guide_block(heading, fence="```python\n"):
    """The first block with that fence in the guide's section of that heading."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index(heading + "\n"):]
    end = section.find("\n## ", 1)
    section = section if end < 0 else section[:end]
    return section.split(fence)[1].split("```\n")[0]


def test_dask_example(tmp_path):
    pytest.importorskip("dask.array", reason="the Dask example needs dask[distributed]")
    pytest.importorskip("distributed", reason="the Dask example needs dask[distributed]")
    frames = np.stack([rings(48, 96, 48, 65535, seed).astype(np.uint16) for seed in range(10)])
    np.save(tmp_path / "frames.npy", frames)
    (tmp_path / "invert_on_dask.py").write_text(guide_block(HEADING))
    run = subprocess.run([sys.executable, "invert_on_dask.py"], cwd=tmp_path,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    result = np.load(tmp_path / "radial.npy")
    np.testing.assert_array_equal(result, korvind.invert(frames, pixsize=0.05))
