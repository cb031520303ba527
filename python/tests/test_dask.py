"""korvind.dask: the guide's example, as written there, on a LocalCluster of
two worker processes, gives what one direct call gives, with the axis found
once; the graph carries no frames; odd chunkings, refusals and xarray."""
import os
import pickle
import subprocess
import sys
import warnings

import numpy as np
import pytest

import korvind
from conftest import SOURCE, rings

da = pytest.importorskip("dask.array", reason="korvind.dask needs dask")
import dask  # noqa: E402
import korvind.dask  # noqa: E402

GUIDE = os.path.join(SOURCE, "docs", "python.md")
HEADING = "## Many frames, many machines: Dask"


def guide_block(heading, number=0, fence="```python\n"):
    """The block of that number with that fence in the guide's section of
    that heading."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index(heading + "\n"):]
    end = section.find("\n## ", 1)
    section = section if end < 0 else section[:end]
    return section.split(fence)[1 + number].split("```\n")[0]


def frames_off_centre(count=10):
    # The first frame is symmetric about column boundary 48, the others
    # about 50: an axis found per chunk would differ from the first frame's.
    return np.stack([rings(48, 96, 48 if f == 0 else 50, 65535, f, noise=0.005)
                     .astype(np.uint16) for f in range(count)])


def test_the_frames_disagree_on_their_axis():
    frames = frames_off_centre()
    assert [korvind.find_axis(frame).axis for frame in frames[:2]] == [48, 50]


def test_dask_example(tmp_path):
    pytest.importorskip("distributed", reason="the Dask example needs dask[distributed]")
    frames = frames_off_centre()
    np.save(tmp_path / "frames.npy", frames)
    (tmp_path / "invert_on_dask.py").write_text(guide_block(HEADING))
    run = subprocess.run([sys.executable, "invert_on_dask.py"], cwd=tmp_path,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    result = np.load(tmp_path / "radial.npy")
    expected = korvind.invert(frames, axis="auto", pixsize=0.05)
    np.testing.assert_array_equal(result.view(np.uint32), expected.view(np.uint32))


def test_the_graph_carries_no_frames(tmp_path):
    # The workers read the file themselves: what the graph holds does not
    # grow with the frames (2.4 MB of them here).
    frames = np.repeat(frames_off_centre(2), 13, axis=0)
    np.save(tmp_path / "frames.npy", frames)
    radial = korvind.dask.invert(korvind.dask.from_npy(tmp_path / "frames.npy", 4), axis=48)
    graph = dict(radial.__dask_graph__())
    size = len(pickle.dumps(graph))
    assert size < 64 << 10, size
    got, axes = korvind.dask.invert(korvind.dask.from_npy(tmp_path / "frames.npy", 4),
                                    axis=48, return_axis=True)
    np.testing.assert_array_equal(got.compute(scheduler="threads"), korvind.invert(frames, axis=48))
    assert axes.tolist() == [48] * len(frames)
    korvind.dask.to_npy(radial, tmp_path / "radial.npy")
    np.testing.assert_array_equal(np.load(tmp_path / "radial.npy"), got.compute())


# name, chunks of a (10, 48, 96) array, keyword arguments.
CHUNKINGS = [
    ("frames of 3", (3, -1, -1), {}),
    ("rows split", (4, 16, -1), {"axis": 40}),
    ("columns split", (5, -1, 30), {"axis": "auto", "output": "samples"}),
    ("one chunk", (-1, -1, -1), {"side": "left", "axis": 50}),
    ("column centre, no smoothing, zero peel", (4, -1, -1),
     {"axis": 48.5, "smooth": False, "linear": False}),
    ("each frame's edge background, 7 threads", (3, -1, -1),
     {"background": "edge", "threads": 7}),
]


@pytest.mark.parametrize("name,chunks,settings", CHUNKINGS, ids=[c[0] for c in CHUNKINGS])
def test_chunkings_give_the_direct_call(name, chunks, settings):
    frames = frames_off_centre()
    result = korvind.dask.invert(da.from_array(frames, chunks=chunks), **settings)
    assert all(len(c) == 1 for c in result.chunks[1:])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", korvind.KorvindWarning)  # samples saved as maxval
        np.testing.assert_array_equal(result.compute(scheduler="threads"),
                                      korvind.invert(frames, **settings))


@pytest.mark.parametrize("output", ["float", "samples"])
def test_sigma_and_residual_from_one_task_a_chunk(output):
    frames = frames_off_centre(5)
    settings = {"axis": "auto", "output": output, "return_residual": True}
    if output == "float":
        settings.update(noise="poisson", gain=2.0, return_sigma=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", korvind.KorvindWarning)  # samples saved as maxval
        *parts, axes = korvind.dask.invert(da.from_array(frames, chunks=(2, -1, -1)),
                                           return_axis=True, **settings)
        expected = korvind.invert(frames, return_axis=True, **settings)
        computed = dask.compute(*parts, scheduler="threads")
    assert len(computed) == len(expected) - 1 and axes.tolist() == [48.0] * 5
    for got, want in zip(computed, expected):
        assert got.dtype == want.dtype
        np.testing.assert_array_equal(got.view(np.uint8), want.view(np.uint8))
    # The values' tasks serve the sigma and residual too: one inversion a chunk.
    graph = dict(parts[0].__dask_graph__()) | dict(parts[-1].__dask_graph__())
    assert sum(1 for key in graph if "korvind-invert" in str(key)) == 3


def test_refusals_come_at_once():
    frames = da.from_array(frames_off_centre(3), chunks=(1, -1, -1))
    with pytest.raises(korvind.SettingsError, match="outside the image"):
        korvind.dask.invert(frames, axis=97)
    with pytest.raises(korvind.SettingsError, match="side must be"):
        korvind.dask.invert(frames, side="top")
    with pytest.raises(korvind.SettingsError, match="^axis 3.7 is neither"):
        korvind.dask.invert(frames, axis=3.7)
    with pytest.raises(korvind.SettingsError, match='pass output="float"'):
        korvind.dask.invert(frames, output="samples", noise=1.0, return_sigma=True)
    with pytest.raises(korvind.SettingsError, match="needs a noise model"):
        korvind.dask.invert(frames, return_sigma=True, background="edge")
    with pytest.raises(korvind.SettingsError, match="known only when the graph runs"):
        korvind.dask.invert(frames, return_info=True)
    with pytest.raises(korvind.AxisNotFoundError, match="pass axis=N"):
        korvind.dask.invert(da.zeros((3, 8, 40), np.uint16, chunks=(1, -1, -1)), axis="auto")
    with pytest.raises(korvind.ImageError, match="3-D"):
        korvind.dask.invert(frames[0])
    with pytest.raises(korvind.ImageTypeError):
        korvind.dask.invert(frames.astype(np.int32))
    with pytest.warns(korvind.KorvindWarning, match="pixsize=0 given"):
        korvind.dask.invert(frames, pixsize=0)


def test_xarray_example():
    xr = pytest.importorskip("xarray", reason="the xarray example needs xarray")
    frames = frames_off_centre(6)
    namespace = {"xr": xr, "korvind": korvind, "np": np,
                 "frames": xr.DataArray(da.from_array(frames, chunks=(2, -1, -1)),
                                        dims=("frame", "y", "x"))}
    exec(guide_block(HEADING, 1), namespace)
    radial = namespace["radial"]
    assert radial.dims == ("frame", "y", "x")
    np.testing.assert_array_equal(radial.values, korvind.invert(frames, axis=50, pixsize=0.05))
