"""korvind.invert gives, bit for bit, what the command line writes: its PGM
samples for output="samples" and its float output (-format npy) for
output="float", for single images and stacks (-all), every side, the axis
on a boundary, through a column centre or found, both peels, with and
without smoothing, a background, any thread count; and the uncertainty and
residual its side files hold (-sigma, -residual)."""
import re
import subprocess
import warnings

import numpy as np
import pytest

import korvind
from conftest import pgm_bytes, rings, run_program


def stack(frames, rows, cols, axis, maxval, seed):
    return np.stack([rings(rows, cols, axis, maxval, seed + f) for f in range(frames)])


def counts(shape, seed, axis=None, peak=40):
    """Poisson counts about axis (None: noise alone, mean 2)."""
    rng = np.random.default_rng(seed)
    if axis is None:
        return rng.poisson(2.0, shape).astype(np.uint16)
    *frames, rows, cols = shape
    mean = rings(rows, cols, axis, peak, seed, 0) + 1
    return rng.poisson(np.broadcast_to(mean, shape)).astype(np.uint16)


# name, image, Python settings, the same settings for the command line:
# integer samples, compared in both outputs.
CASES = [
    ("8 bits, defaults", lambda: rings(9, 40, 20, 255, 1).astype(np.uint8), {}, []),
    ("16 bits, odd width, off-centre axis", lambda: rings(11, 33, 14, 65535, 2).astype(np.uint16),
     {"axis": 14}, ["-axis", 14]),
    ("axis at the right edge: one half", lambda: rings(5, 24, 12, 4000, 3).astype(np.uint16),
     {"axis": 24}, ["-axis", 24]),
    ("axis 0 means half the width", lambda: rings(5, 25, 12, 4000, 4).astype(np.uint16),
     {"axis": 0}, ["-axis", 0]),
    ("axis as a float boundary", lambda: rings(5, 25, 11, 4000, 4).astype(np.uint16),
     {"axis": 11.0}, ["-axis", 11]),
    ("axis through a column centre", lambda: rings(11, 33, 16.5, 65535, 30).astype(np.uint16),
     {"axis": 16.5}, ["-axis", "16.5"]),
    ("axis through the first column's centre",
     lambda: rings(4, 12, 0.5, 4000, 31).astype(np.uint16), {"axis": 0.5}, ["-axis", "0.5"]),
    ("axis through the last column's centre",
     lambda: rings(4, 12, 11.5, 4000, 32).astype(np.uint16), {"axis": 11.5}, ["-axis", "11.5"]),
    ("column centre, off-centre, numpy float",
     lambda: rings(9, 50, 19.5, 65535, 33).astype(np.uint16), {"axis": np.float32(19.5)},
     ["-axis", "19.5"]),
    ("column centre, left side only", lambda: rings(6, 31, 15.5, 65535, 34).astype(np.uint16),
     {"axis": 15.5, "side": "left"}, ["-axis", "15.5", "-left"]),
    ("column centre, right side only", lambda: rings(6, 31, 15.5, 65535, 35).astype(np.uint16),
     {"axis": 15.5, "side": "right"}, ["-axis", "15.5", "-right"]),
    ("left side only", lambda: rings(6, 30, 16, 65535, 5).astype(np.uint16),
     {"side": "left", "axis": 16}, ["-axis", 16, "-left"]),
    ("right side only", lambda: rings(6, 30, 16, 65535, 6).astype(np.uint16),
     {"side": "right", "axis": 16}, ["-axis", 16, "-right"]),
    ("pixel size and factor", lambda: rings(7, 50, 25, 65535, 7).astype(np.uint16),
     {"pixsize": 0.05, "factor": 0.3}, ["-pixsize", 0.05, "-factor", 0.3]),
    ("axis found from the image", lambda: rings(64, 120, 53, 65535, 8).astype(np.uint16),
     {"axis": "auto"}, ["-axis", "auto"]),
    ("axis found on a column centre", lambda: rings(64, 121, 60.5, 65535, 36).astype(np.uint16),
     {"axis": "auto"}, ["-axis", "auto"]),
    ("maxval below 256 for 16-bit samples",
     lambda: np.minimum(rings(8, 36, 18, 200, 9), 200).astype(np.uint16),
     {"maxval": 200}, []),
    ("maxval from 256 for 8-bit samples", lambda: rings(8, 36, 18, 255, 10).astype(np.uint8),
     {"maxval": 1000}, []),
    ("stack of frames", lambda: stack(5, 12, 41, 20, 65535, 11).astype(np.uint16), {}, []),
    ("stack, axis found on the first frame",
     lambda: stack(4, 64, 90, 40, 255, 12).astype(np.uint8), {"axis": "auto"}, ["-axis", "auto"]),
    ("stack, one side", lambda: stack(3, 10, 30, 12, 65535, 13).astype(np.uint16),
     {"side": "right", "axis": 12}, ["-axis", 12, "-right"]),
    ("stack, column centre", lambda: stack(3, 10, 31, 15.5, 65535, 37).astype(np.uint16),
     {"axis": 15.5}, ["-axis", "15.5"]),
    ("more threads than cores, many windows",
     lambda: rings(700, 150, 75, 65535, 14).astype(np.uint16), {"threads": 7}, ["-threads", 7]),
    ("16 threads on 2 cores", lambda: rings(700, 150, 75, 65535, 26).astype(np.uint16),
     {"threads": 16}, ["-threads", 16]),
    ("16 threads, column centre", lambda: rings(700, 151, 75.5, 65535, 38).astype(np.uint16),
     {"threads": 16, "axis": 75.5}, ["-threads", 16, "-axis", "75.5"]),
    ("one thread", lambda: rings(300, 150, 75, 65535, 15).astype(np.uint16),
     {"threads": 1}, ["-threads", 1]),
    ("stack on three threads", lambda: stack(3, 200, 64, 32, 65535, 16).astype(np.uint16),
     {"threads": 3}, ["-threads", 3]),
    ("linear peel of sparse counts", lambda: counts((20, 60), 24),
     {"linear": True}, ["-peel", "linear"]),
    ("zero peel of sparse counts", lambda: counts((20, 60), 27),
     {"linear": False}, ["-peel", "zero"]),
    ("linear peel, stack, axis found", lambda: counts((3, 40, 70), 0, axis=33),
     {"linear": True, "axis": "auto"}, ["-peel", "linear", "-axis", "auto"]),
    ("no smoothing", lambda: rings(12, 40, 20, 65535, 39).astype(np.uint16),
     {"smooth": False}, ["-smooth", "off"]),
    ("no smoothing, zero peel, column centre", lambda: counts((10, 41), 40, axis=20.5),
     {"smooth": False, "linear": False, "axis": 20.5},
     ["-smooth", "off", "-peel", "zero", "-axis", "20.5"]),
    ("background given", lambda: rings(10, 40, 20, 4000, 41).astype(np.uint16) + 150,
     {"background": 150.5}, ["-background", "150.5"]),
    ("background from the edge", lambda: rings(10, 40, 20, 4000, 42).astype(np.uint16) + 90,
     {"background": "edge"}, ["-background", "edge"]),
    ("stack, background from each frame's edge",
     lambda: (stack(3, 10, 40, 20, 4000, 43) + [[[50]], [[70]], [[90]]]).astype(np.uint16),
     {"background": "edge", "axis": "auto"}, ["-background", "edge", "-axis", "auto"]),
    ("noise settings change no value", lambda: counts((8, 30), 44, axis=15),
     {"noise": "poisson", "gain": 2.0}, ["-noise", "poisson", "-gain", 2]),
    ("empty rows", lambda: np.zeros((0, 12), np.uint16), {}, []),
    ("a single column", lambda: rings(4, 1, 0, 255, 17).astype(np.uint8), {}, []),
]
IDS = [case[0] for case in CASES]

# Floats, which the command line reads as NPY arrays and writes as floats
# only.
FLOAT_CASES = [
    ("float32, linear by default", lambda: (counts((20, 60), 45) * 0.37).astype(np.float32),
     {}, []),
    ("float64, zero peel", lambda: counts((20, 60), 46) * 1.3, {"linear": False},
     ["-peel", "zero"]),
    ("float32, column centre, no smoothing",
     lambda: (rings(9, 41, 20.5, 1000, 47) / 7).astype(np.float32),
     {"axis": 20.5, "smooth": False}, ["-axis", "20.5", "-smooth", "off"]),
    ("float64, axis found", lambda: rings(64, 121, 60.5, 4000, 48) / 3,
     {"axis": "auto"}, ["-axis", "auto"]),
    ("float64 stack, edge background", lambda: stack(3, 10, 40, 20, 4000, 49) / 3 - 20.25,
     {"background": "edge"}, ["-background", "edge"]),
    ("float32, negative background", lambda: (rings(9, 40, 20, 1000, 50) - 3).astype(np.float32),
     {"background": -3.0}, ["-background", "-3"]),
]
FLOAT_IDS = [case[0] for case in FLOAT_CASES]


# The command line's remedy for each kind of note, as a pattern.
CLI_REMEDIES = {"clipped_samples": r"; use -factor (\S+) or less to fit them, or -format npy "
                                   r"for floats",
                "doubtful_axis": r"; give -axis N or N\.5 if it is wrong"}


def assert_same_notes(notes, stderr):
    """The warnings state the facts of the command line's notes, in order,
    and give Python's remedies, naming arguments rather than flags; a factor
    that fits the samples is the command line's."""
    # The command line's word on its own options is not a note of the engine.
    lines = [line for line in stderr.splitlines() if "has no effect without" not in line]
    assert len(notes) == len(lines), (notes, lines)
    for note, line in zip(notes, lines):
        assert isinstance(note, korvind.KorvindWarning)
        told = re.fullmatch(r"korvind: (?:[^:]*: )?" + re.escape(note.fact)
                            + CLI_REMEDIES[note.kind], line)
        assert told, (line, note.fact)
        assert " -" not in note.remedy
        if note.kind == "clipped_samples":
            assert note.remedy.startswith(f"pass factor={told.group(1)} or less"), note.remedy


def has_option(program, option):
    run = subprocess.run([program, option], input=pgm_bytes(np.zeros((1, 2), np.uint8), 255),
                         capture_output=True)
    return run.returncode == 0


def maxval_of(image, settings):
    return settings.get("maxval", 255 if image.dtype == np.uint8 else 65535)


def same_bits(got, expected):
    assert got.dtype == expected.dtype and got.shape == expected.shape
    # Bit for bit, negative zeros and NaNs all.
    np.testing.assert_array_equal(got.view(np.uint8), expected.view(np.uint8))


@pytest.mark.parametrize("name,make,settings,options", CASES, ids=IDS)
def test_samples_are_the_pgm_output(program, name, make, settings, options):
    image = make()
    maxval = maxval_of(image, settings)
    expected, stderr = run_program(program, image, options, maxval)
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        got = korvind.invert(image, output="samples", **settings)
    assert got.dtype == expected.dtype and got.shape == image.shape
    np.testing.assert_array_equal(got, expected)
    # The notes too: saturated samples, a doubtful axis, with the same facts
    # and Python's remedies.
    assert_same_notes([w.message for w in told], stderr)


@pytest.mark.parametrize("name,make,settings,options", CASES + FLOAT_CASES, ids=IDS + FLOAT_IDS)
def test_values_are_the_float_output(npy_program, name, make, settings, options):
    image = make()
    maxval = maxval_of(image, settings)
    expected, _ = run_program(npy_program, image, options, maxval, output="float")
    got = korvind.invert(image, **settings)
    assert got.dtype == np.float32 and got.shape == image.shape
    same_bits(got, expected)


# name, image, Python settings, command-line options, the side files.
SIDE_CASES = [
    ("Poisson counts", lambda: counts((30, 60), 51, axis=30), {"noise": "poisson"},
     ["-noise", "poisson"], ("sigma", "residual")),
    ("Poisson, gain 4, column centre", lambda: counts((20, 41), 52, axis=20.5, peak=400) * 4,
     {"noise": "poisson", "gain": 4, "axis": 20.5},
     ["-noise", "poisson", "-gain", 4, "-axis", "20.5"], ("sigma", "residual")),
    ("constant sigma, no smoothing", lambda: counts((20, 50), 53, axis=25),
     {"noise": 2.5, "smooth": False}, ["-noise", "2.5", "-smooth", "off"],
     ("sigma", "residual")),
    ("stack, background, left side, 7 threads",
     lambda: counts((3, 200, 64), 54, axis=30) + 3,
     {"noise": "poisson", "background": 3.0, "side": "left", "axis": 30, "threads": 7},
     ["-noise", "poisson", "-background", 3, "-left", "-axis", 30, "-threads", 7],
     ("sigma", "residual")),
    ("floats, constant sigma, edge background",
     lambda: (counts((16, 40), 55, axis=20) * 0.5 + 2).astype(np.float32),
     {"noise": 0.5, "background": "edge"}, ["-noise", "0.5", "-background", "edge"],
     ("sigma", "residual")),
    ("the zero peel's residual", lambda: counts((20, 60), 56), {"linear": False},
     ["-peel", "zero"], ("residual",)),
    ("residual of a found column-centre axis",
     lambda: rings(64, 121, 60.5, 4000, 57).astype(np.uint16), {"axis": "auto"},
     ["-axis", "auto"], ("residual",)),
]


@pytest.mark.parametrize("name,make,settings,options,sides", SIDE_CASES,
                         ids=[case[0] for case in SIDE_CASES])
def test_sigma_and_residual_are_the_side_files(npy_program, name, make, settings, options,
                                               sides):
    image = make()
    expected, _ = run_program(npy_program, image, options, output="float", sides=sides)
    asked = {f"return_{side}": True for side in sides}
    got = korvind.invert(image, **asked, **settings)
    assert len(got) == 1 + len(sides)
    for part, name in zip(got, ("values", *sides)):
        same_bits(part, expected[name])
    # Into arrays of one's own, the same bits.
    outs = {f"{side}_out": np.full(image.shape, np.nan, np.float32) for side in sides}
    again = korvind.invert(image, **asked, **outs, **settings)
    for side in sides:
        assert any(part is outs[f"{side}_out"] for part in again)
        same_bits(outs[f"{side}_out"], expected[side])


@pytest.mark.parametrize("kind", [np.float32, np.float64])
def test_values_not_finite_are_refused_with_their_place(npy_program, kind):
    # The command line counts rows and columns from 1 in its input, Python
    # indexes from 0, with the frame.
    for shape, where, value in (((5, 12), (3, 9), np.nan), ((5, 12), (0, 2), -np.inf),
                                ((3, 4, 12), (2, 1, 4), np.inf)):
        image = np.ones(shape, kind)
        image[where] = value
        stderr = run_program(npy_program, image, output="float", status=1)
        row, column = where[-2:]
        label = f"korvind: image {where[0] + 1}, " if len(shape) == 3 else "korvind: "
        assert stderr.startswith(f"{label}row {row + 1} of {shape[-2]}: sample {value:g} in "
                                 f"column {column + 1} is not a finite number"), stderr
        with pytest.raises(korvind.InputError) as raised:
            korvind.invert(image)
        fault = raised.value
        at = ", ".join(map(str, where))
        assert fault.fact == f"sample {value:g} at [{at}] is not a finite number"
        assert fault.index == where and fault.frame == (where[0] if len(shape) == 3 else None)
        assert "nan_to_num" in fault.remedy and " -" not in fault.remedy


def test_beyond_single_precision_is_refused(npy_program):
    image = np.ones((3, 8))
    image[1, 6] = 1e300
    stderr = run_program(npy_program, image, output="float", status=1)
    assert "sample 1e+300 in column 7 is not a finite number in single precision" in stderr
    with pytest.raises(korvind.InputError, match=r"^sample 1e\+300 at \[1, 6\] is not a finite "
                       r"number in single precision; replace"):
        korvind.invert(image)


def test_the_result_record_is_the_run_report(program):
    # What -verbose reports of each image: the background taken, the ring
    # values the zero peel set to 0.
    image = counts((3, 20, 60), 58, axis=30) + np.array([5, 9, 14], np.uint16)[:, None, None]
    _, stderr = run_program(program, image, ["-verbose", "-background", "edge", "-axis", 30])
    backgrounds = re.findall(r"background = (\S+) taken", stderr)
    zeroed = [int(n) for n in re.findall(r"zero peel: (\d+) ring values", stderr)]
    _, info = korvind.invert(image, output="samples", background="edge", axis=30,
                             return_info=True)
    assert info.peel == "zero" and info.axis.tolist() == [30.0] * 3
    # The report is printed again only where the size changes: the first
    # frame's background.
    assert backgrounds[0] == f"{info.background[0]:g}"
    assert zeroed == [int(n) for n in info.zeroed if n > 0] and info.zeroed.sum() > 0
    assert info.background.tolist() == [float(np.median(np.concatenate(
        [frame[:, :3], frame[:, -3:]], axis=1))) for frame in image]
    _, info = korvind.invert(image.astype(np.float32), return_info=True)
    assert info.peel == "linear" and info.zeroed.tolist() == [0, 0, 0]
    assert info.background.tolist() == [0.0] * 3 and info.clipped.tolist() == [0] * 3


@pytest.mark.filterwarnings("ignore::korvind.KorvindWarning")
@pytest.mark.parametrize("kind", [np.float32, np.float64])
def test_floats_are_taken_as_samples(program, kind):
    # Whole-number values in floats give what the same samples give.
    image = rings(9, 40, 20, 65535, 18)
    samples = image.astype(np.uint16)
    expected, _ = run_program(program, samples)
    np.testing.assert_array_equal(korvind.invert(image.astype(kind), output="samples"),
                                  expected)
    np.testing.assert_array_equal(korvind.invert(image.astype(kind)),
                                  korvind.invert(samples))


def test_float64_is_rounded_to_single_precision():
    image = np.random.default_rng(3).random((5, 30)) * 1000
    np.testing.assert_array_equal(korvind.invert(image), korvind.invert(image.astype(np.float32)))


def test_saturated_samples_warn_with_the_program_note(program):
    image = rings(6, 40, 20, 65535, 19).astype(np.uint16)
    for stacked in (image, np.stack([image, image // 4, image])):
        expected, stderr = run_program(program, stacked, ["-factor", 50])
        with pytest.warns(korvind.KorvindWarning) as told:
            got = korvind.invert(stacked, factor=50, output="samples")
        np.testing.assert_array_equal(got, expected)
        assert_same_notes([w.message for w in told], stderr)
        note = told[0].message
        assert note.remedy.endswith(' or less to fit them, or output="float"')
        assert note.clipped > 0 and note.largest > 65535 and note.kind == "clipped_samples"
        if stacked.ndim == 3:
            assert note.frames == 3 and f"in {note.clipped_frames} of 3 images" in note.fact
        else:
            assert (note.clipped_frames, note.frames) == (0, 0)
        # The factor named does fit.
        fitting = float(note.remedy.split("=")[1].split()[0])
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            korvind.invert(stacked, factor=fitting, output="samples")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        korvind.invert(image, factor=50)  # the float output saturates nothing


def test_layouts_give_the_same_values():
    # An array whose rows hold their values side by side is read in place
    # (a crop too); a transposed, column-strided or big-endian one is copied
    # once, with the same result.
    image = rings(30, 50, 25, 65535, 20).astype(np.uint16)
    expected = korvind.invert(image)
    wide = np.zeros((30, 100), np.uint16)
    wide[:, ::2] = image
    np.testing.assert_array_equal(korvind.invert(wide[:, ::2]), expected)
    framed = np.zeros((40, 70), np.uint16)
    framed[5:35, 10:60] = image
    np.testing.assert_array_equal(korvind.invert(framed[5:35, 10:60]), expected)
    np.testing.assert_array_equal(korvind.invert(np.asfortranarray(image)), expected)
    np.testing.assert_array_equal(korvind.invert(image.astype(">u2")), expected)
    frozen = image.copy()
    frozen.flags.writeable = False
    np.testing.assert_array_equal(korvind.invert(frozen), expected)
    # Frames laid anywhere: every other frame of a stack, upside down.
    frames = np.stack([image, image[::-1], image // 2, image[:, ::-1]])
    np.testing.assert_array_equal(korvind.invert(frames[::-2]),
                                  korvind.invert(np.ascontiguousarray(frames[::-2])))


def test_find_axis_is_the_one_auto_uses():
    for image, axis in ((rings(64, 120, 53, 65535, 21), 53.0),
                        (rings(64, 121, 60.5, 65535, 59), 60.5)):
        for kind in (np.uint16, np.float32):
            found = korvind.find_axis(image.astype(kind))
            assert found.axis == axis and abs(found.centre - axis) < 0.25
            assert 0.5 < found.confidence <= 1 and not found.doubtful and found.why == ""
            auto, axes = korvind.invert(image.astype(kind), axis="auto", return_axis=True)
            assert axes.tolist() == [axis]
            np.testing.assert_array_equal(auto, korvind.invert(image.astype(kind),
                                                               axis=found.axis))


def test_doubtful_axis_warns():
    rng = np.random.default_rng(22)
    image = (rings(16, 60, 30, 400, 23, noise=0.0) + rng.normal(0, 60, (16, 60))).clip(0, 999)
    image = image.astype(np.uint16)
    found = korvind.find_axis(image)
    if not found.doubtful:
        pytest.skip("this noisy image's axis came out sure; the warning is not reached")
    with pytest.warns(korvind.KorvindWarning, match="doubtful") as told:
        korvind.invert(image, axis="auto")
    note = told[0].message
    assert note.kind == "doubtful_axis" and note.axis == found.axis
    assert note.remedy == "pass axis=N or axis=N + 0.5 if it is wrong"
    assert note.confidence == found.confidence


def test_the_peel_follows_the_output():
    # Floats are quantities: the linear peel keeps the negative rings that
    # noise makes, unbiased; samples are pictures: the zero peel.
    sparse = counts((20, 60), 25)
    assert (korvind.invert(sparse) < 0).any()
    assert (korvind.invert(sparse, linear=False) >= 0).all()
    np.testing.assert_array_equal(korvind.invert(sparse), korvind.invert(sparse, linear=True))
    np.testing.assert_array_equal(korvind.invert(sparse, output="samples"),
                                  korvind.invert(sparse, output="samples", linear=False))
    assert not np.array_equal(korvind.invert(sparse, output="samples"),
                              korvind.invert(sparse, output="samples", linear=True))
