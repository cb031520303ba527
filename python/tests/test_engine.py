"""korvind.Engine: a call per frame gives, bit for bit, what one call on the
stack gives; the engine keeps no setting, type or axis from one call to the
next that it should not; it closes, and survives a fork; every frame's axis
can be learnt and passed back."""
import multiprocessing
import warnings

import numpy as np
import pytest

import korvind

pytestmark = pytest.mark.filterwarnings("ignore::korvind.KorvindWarning")
from conftest import rings


def stack(frames, rows, cols, axis, maxval, seed, kind=np.uint16):
    return np.stack([rings(rows, cols, axis, maxval, seed + f) for f in range(frames)]) \
        .astype(kind)


def same_bits(a, b):
    assert a.dtype == b.dtype and a.shape == b.shape
    np.testing.assert_array_equal(a.view(np.uint8), b.view(np.uint8))


# name, frames, keyword arguments.
CASES = [
    ("defaults", stack(4, 20, 40, 20, 65535, 1), {}),
    ("samples, 8 bits", stack(3, 12, 33, 16, 255, 2, np.uint8), {"output": "samples"}),
    ("one side, odd axis", stack(3, 9, 31, 11, 4000, 3), {"side": "right", "axis": 11}),
    ("pixsize, factor, linear", stack(3, 16, 50, 25, 65535, 4),
     {"pixsize": 0.05, "factor": 0.3, "linear": True}),
    ("wide enough for workers, 16 threads", stack(3, 300, 256, 128, 65535, 5),
     {"threads": 16}),
    ("floats", stack(3, 10, 30, 15, 1000, 6, np.float64), {"pixsize": 1.0}),
]


@pytest.mark.parametrize("name,frames,settings", CASES, ids=[c[0] for c in CASES])
def test_a_call_per_frame_is_the_stacked_call(name, frames, settings):
    expected = korvind.invert(frames, **settings)
    with korvind.Engine() as engine:
        for frame, want in zip(frames, expected):
            same_bits(engine.invert(frame, **settings), want)
    for frame, want in zip(frames, expected):
        same_bits(korvind.invert(frame, **settings), want)


def test_calls_that_differ_are_not_mixed_up():
    # One engine, each call unlike the last: in type, output, settings,
    # shape. Each gives what a fresh engine gives.
    wide = rings(30, 60, 30, 65535, 7)
    calls = [
        (wide.astype(np.uint16), {"output": "samples"}),
        (wide.astype(np.uint8), {"output": "samples"}),  # maxval 255: uint8 out
        (np.minimum(wide, 200).astype(np.uint16), {"output": "samples", "maxval": 200}),
        (wide.astype(np.uint16), {"pixsize": 1.0}),
        (wide.astype(np.uint16), {"pixsize": 1}),
        (wide.astype(np.float32), {"pixsize": 1.0}),
        (wide[:, :41].astype(np.uint16), {"axis": 20}),
        (wide.astype(np.uint16), {"axis": 20, "side": "left"}),
        (wide.astype(np.uint16), {"side": "left", "axis": 20}),
        (wide.astype(np.uint16), {}),
    ]
    engine = korvind.Engine()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", korvind.KorvindWarning)
        for _ in range(2):
            for image, settings in calls:
                same_bits(engine.invert(image, **settings),
                          korvind.Engine().invert(image, **settings))


def test_every_frame_tells_its_axis():
    frames = stack(3, 64, 90, 40, 255, 8, np.uint8)
    values, axes = korvind.invert(frames, axis="auto", return_axis=True)
    assert axes.dtype == np.float64 and axes.tolist() == [40, 40, 40]
    same_bits(values, korvind.invert(frames, axis="auto"))
    # A number to pass back, giving the same values.
    same_bits(korvind.invert(frames, axis=axes[0]), values)
    with korvind.Engine() as engine:
        found = [engine.invert(frame, axis="auto", return_axis=True) for frame in frames]
    for (one, (axis,)), want in zip(found, values):
        assert axis == 40
        same_bits(one, want)
    # The defaults: half the width, rounded down, for a 2-D image too.
    samples, axes = korvind.invert(frames[0][:, :33], output="samples", return_axis=True)
    assert samples.dtype == np.uint8 and axes.tolist() == [16]
    _, axes = korvind.invert(frames[:, :, :33], axis=0, return_axis=True)
    assert axes.tolist() == [16, 16, 16]


def test_close_frees_and_a_later_call_starts_afresh():
    frames = stack(2, 300, 256, 128, 65535, 9)
    expected = korvind.invert(frames)
    engine = korvind.Engine()
    with engine:
        same_bits(engine.invert(frames, threads=2), expected)
    same_bits(engine.invert(frames, threads=2), expected)
    engine.close()
    engine.close()


def invert_in_child(engine, frames, queue):
    queue.put((engine.invert(frames, threads=2), korvind.invert(frames, threads=2)))


def test_engines_made_before_a_fork_serve_the_child():
    # The parent's engines have started their threads; in a forked child
    # those threads are not there, and the engines must not wait for them.
    frames = stack(2, 300, 256, 128, 65535, 10)
    engine = korvind.Engine()
    expected = engine.invert(frames, threads=2)
    korvind.invert(frames, threads=2)
    fork = multiprocessing.get_context("fork")
    queue = fork.Queue()
    child = fork.Process(target=invert_in_child, args=(engine, frames, queue))
    child.start()
    try:
        mine, default = queue.get(timeout=60)
    finally:
        child.join(timeout=60)
        if child.is_alive():
            child.kill()
    assert child.exitcode == 0
    same_bits(mine, expected)
    same_bits(default, expected)
    same_bits(engine.invert(frames, threads=2), expected)


def test_a_call_per_frame_into_one_stack():
    frames = stack(4, 20, 40, 20, 65535, 11)
    for settings, kind in (({}, np.float32), ({"output": "samples"}, np.uint16),
                           ({"output": "samples", "maxval": 255}, np.uint8)):
        expected = korvind.invert(np.minimum(frames, settings.get("maxval", 65535)), **settings)
        result = np.full(frames.shape, 7, kind)
        with korvind.Engine() as engine:
            for f, frame in enumerate(np.minimum(frames, settings.get("maxval", 65535))):
                got = engine.invert(frame, out=result[f], **settings)
                assert got.base is result or got is result
        same_bits(result, expected)
    # The whole stack into a given array is returned as it is, with the axes.
    result = np.empty(frames.shape, np.float32)
    got, axes = korvind.invert(frames, out=result, return_axis=True)
    assert got is result and axes.tolist() == [20] * 4
    same_bits(result, korvind.invert(frames))


def test_into_arrays_of_any_row_stride():
    # A crop of a larger array, frames laid anywhere (every other frame,
    # backwards), a memmap: written where they lie, returned as they are.
    frames = stack(4, 20, 40, 20, 65535, 12)
    expected = korvind.invert(frames)
    big = np.full((6, 30, 50), 7.0, np.float32)
    crop = big[1:5, 5:25, 5:45]
    assert korvind.invert(frames, out=crop) is crop
    same_bits(crop, expected)
    assert (big[0] == 7).all() and (big[:, :5] == 7).all() and (big[:, :, 45:] == 7).all()
    backwards = np.zeros((8, 20, 40), np.float32)[::-2]
    assert korvind.invert(frames, out=backwards) is backwards
    same_bits(backwards, expected)
    sigma_big = np.zeros((4, 20, 48), np.float32)
    values, sigma = korvind.invert(frames, noise="poisson", return_sigma=True,
                                   sigma_out=sigma_big[:, :, 4:44])
    assert sigma.base is sigma_big and (sigma_big[:, :, :4] == 0).all()
    same_bits(sigma, korvind.invert(frames, noise="poisson", return_sigma=True)[1])


# name, out for a (3, 8) uint16 image's float result, the message after
# "out must ".
REFUSED_OUTS = [
    ("a list", lambda image: [[0.0] * 8] * 3, "be a numpy array .* not list"),
    ("of another type", lambda image: np.empty((3, 8), np.float64),
     "hold float32, the result's type, not float64"),
    ("of another shape", lambda image: np.empty((8, 3), np.float32),
     "have the image's shape \\(3, 8\\), not \\(8, 3\\)"),
    ("of another number of dimensions", lambda image: np.empty((1, 3, 8), np.float32),
     "have the image's shape \\(3, 8\\), not \\(1, 3, 8\\)"),
    ("columns apart", lambda image: np.empty((8, 3), np.float32).T,
     "hold each row's values side by side \\(a last stride of 4 bytes\\), not 12 bytes"),
    ("rows over one another", lambda image: np.lib.stride_tricks.as_strided(
        np.zeros(40, np.float32), (3, 8), (16, 4)),
     "have each row at least a row after the one before \\(a row stride of 32 bytes or "
     "more\\), not 16 bytes"),
    ("rows upside down", lambda image: np.zeros((3, 8), np.float32)[::-1],
     "have each row at least a row after the one before"),
    ("read only", lambda image: np.zeros((3, 8), np.float32), "be writeable: it is read-only"),
    ("big-endian", lambda image: np.empty((3, 8), ">f4"),
     "be in the machine's byte order, not >f4"),
    ("over the image", lambda image: image, "not share memory with the image"),
]


@pytest.mark.parametrize("name,make,message", REFUSED_OUTS, ids=[c[0] for c in REFUSED_OUTS])
def test_an_out_that_cannot_take_the_result(name, make, message):
    image = np.full((3, 8), 100, np.float32)
    out = make(image)
    if name == "read only":
        out.flags.writeable = False
    with pytest.raises(korvind.SettingsError, match="^out must " + message) as raised:
        korvind.invert(image, out=out)
    assert raised.value.setting == "out"


def test_side_outputs_that_cannot_be_written():
    image = np.full((3, 8), 100, np.uint16)
    values = np.empty((3, 8), np.float32)
    for settings, message in [
        ({"sigma_out": np.empty((3, 8), np.float64)}, "^sigma_out must hold float32"),
        ({"out": values, "sigma_out": values}, "^sigma_out must not share memory with out"),
        ({"sigma_out": values[:, :4]}, "^sigma_out must have the image's shape"),
        ({"residual_out": values, "sigma_out": values, "return_residual": True},
         "^residual_out must not share memory with sigma_out"),
    ]:
        with pytest.raises(korvind.SettingsError, match=message):
            korvind.invert(image, noise=1.0, return_sigma=True, **settings)
    # Samples: uint16, or uint8 for a maxval below 256.
    with pytest.raises(korvind.SettingsError, match="^out must hold uint16, the result's type"):
        korvind.invert(image, output="samples", out=np.empty((3, 8), np.float32))
    with pytest.raises(korvind.SettingsError, match="^out must hold uint8"):
        korvind.invert(image, output="samples", maxval=200, out=np.empty((3, 8), np.uint16))
