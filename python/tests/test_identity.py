"""korvind.invert gives, bit for bit, what the command line writes: its PGM
samples for output="samples" and its float output (-format npy) for
output="float", for single images and stacks (-all), every side, the axis
given or found, and any thread count."""
import subprocess
import warnings

import numpy as np
import pytest

import korvind
from conftest import pgm_bytes, rings, run_program


def stack(frames, rows, cols, axis, maxval, seed):
    return np.stack([rings(rows, cols, axis, maxval, seed + f) for f in range(frames)])


# name, image, Python settings, the same settings for the command line.
CASES = [
    ("8 bits, defaults", lambda: rings(9, 40, 20, 255, 1).astype(np.uint8), {}, []),
    ("16 bits, odd width, off-centre axis", lambda: rings(11, 33, 14, 65535, 2).astype(np.uint16),
     {"axis": 14}, ["-axis", 14]),
    ("axis at the right edge: one half", lambda: rings(5, 24, 12, 4000, 3).astype(np.uint16),
     {"axis": 24}, ["-axis", 24]),
    ("axis 0 means half the width", lambda: rings(5, 25, 12, 4000, 4).astype(np.uint16),
     {"axis": 0}, ["-axis", 0]),
    ("left side only", lambda: rings(6, 30, 16, 65535, 5).astype(np.uint16),
     {"side": "left", "axis": 16}, ["-axis", 16, "-left"]),
    ("right side only", lambda: rings(6, 30, 16, 65535, 6).astype(np.uint16),
     {"side": "right", "axis": 16}, ["-axis", 16, "-right"]),
    ("pixel size and factor", lambda: rings(7, 50, 25, 65535, 7).astype(np.uint16),
     {"pixsize": 0.05, "factor": 0.3}, ["-pixsize", 0.05, "-factor", 0.3]),
    ("axis found from the image", lambda: rings(64, 120, 53, 65535, 8).astype(np.uint16),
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
    ("more threads than cores, many windows",
     lambda: rings(700, 150, 75, 65535, 14).astype(np.uint16), {"threads": 7}, ["-threads", 7]),
    ("16 threads on 2 cores", lambda: rings(700, 150, 75, 65535, 26).astype(np.uint16),
     {"threads": 16}, ["-threads", 16]),
    ("one thread", lambda: rings(300, 150, 75, 65535, 15).astype(np.uint16),
     {"threads": 1}, ["-threads", 1]),
    ("stack on three threads", lambda: stack(3, 200, 64, 32, 65535, 16).astype(np.uint16),
     {"threads": 3}, ["-threads", 3]),
    ("linear peel of sparse counts",
     lambda: np.random.default_rng(24).poisson(2.0, (20, 60)).astype(np.uint16),
     {"linear": True}, ["-linear"]),
    ("linear peel, stack, axis found",
     lambda: np.stack([np.random.default_rng(f).poisson(rings(40, 70, 33, 40, f, 0) + 1)
                       for f in range(3)]).astype(np.uint16),
     {"linear": True, "axis": "auto"}, ["-linear", "-axis", "auto"]),
    ("empty rows", lambda: np.zeros((0, 12), np.uint16), {}, []),
    ("a single column", lambda: rings(4, 1, 0, 255, 17).astype(np.uint8), {}, []),
]
IDS = [case[0] for case in CASES]


def expected_of(program, image, options, maxval, output="samples"):
    """The command line's result, or a skip where it lacks an option used."""
    if "-linear" in options and not has_option(program, "-linear"):
        pytest.skip(f"{program} has no -linear to compare with")
    return run_program(program, image, options, maxval, output)


# The command line's remedy for each kind of note.
CLI_REMEDIES = {"clipped_samples": "; use -factor to scale the output down",
                "doubtful_axis": "; give -axis N if it is wrong",
                "axis_on_column_centre": ""}


def assert_same_notes(notes, stderr):
    """The warnings state the facts of the command line's notes, in order,
    and give Python's remedies, naming arguments rather than flags."""
    lines = stderr.splitlines()
    assert len(notes) == len(lines), (notes, lines)
    for note, line in zip(notes, lines):
        assert isinstance(note, korvind.KorvindWarning)
        assert line == f"korvind: {note.fact}{CLI_REMEDIES[note.kind]}" \
            or line.endswith(f": {note.fact}{CLI_REMEDIES[note.kind]}"), (line, note.fact)
        assert " -" not in note.remedy


def has_option(program, option):
    run = subprocess.run([program, option], input=pgm_bytes(np.zeros((1, 2), np.uint8), 255),
                         capture_output=True)
    return run.returncode == 0


def maxval_of(image, settings):
    return settings.get("maxval", 255 if image.dtype == np.uint8 else 65535)


@pytest.mark.parametrize("name,make,settings,options", CASES, ids=IDS)
def test_samples_are_the_pgm_output(program, name, make, settings, options):
    image = make()
    maxval = maxval_of(image, settings)
    expected, stderr = expected_of(program, image, options, maxval)
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        got = korvind.invert(image, output="samples", **settings)
    assert got.dtype == expected.dtype and got.shape == image.shape
    np.testing.assert_array_equal(got, expected)
    # The notes too: saturated samples, a doubtful axis, with the same facts
    # and Python's remedies.
    assert_same_notes([w.message for w in told], stderr)


@pytest.mark.parametrize("name,make,settings,options", CASES, ids=IDS)
def test_values_are_the_float_output(npy_program, name, make, settings, options):
    image = make()
    maxval = maxval_of(image, settings)
    expected, _ = expected_of(npy_program, image, options, maxval, output="float")
    got = korvind.invert(image, **settings)
    assert got.dtype == np.float32 and got.shape == image.shape
    # Bit for bit, negative zeros and all.
    np.testing.assert_array_equal(got.view(np.uint32), expected.view(np.uint32))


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
        assert note.remedy == 'pass a smaller factor, or output="float"'
        assert note.clipped > 0 and note.largest > 65535 and note.kind == "clipped_samples"
        if stacked.ndim == 3:
            assert note.frames == 3 and f"in {note.clipped_frames} of 3 images" in note.fact
        else:
            assert (note.clipped_frames, note.frames) == (0, 0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        korvind.invert(image, factor=50)  # the float output saturates nothing


def test_layouts_give_the_same_values():
    # A C-contiguous array is read in place; a strided, transposed or
    # big-endian one is copied once, with the same result.
    image = rings(30, 50, 25, 65535, 20).astype(np.uint16)
    expected = korvind.invert(image)
    wide = np.zeros((30, 100), np.uint16)
    wide[:, ::2] = image
    np.testing.assert_array_equal(korvind.invert(wide[:, ::2]), expected)
    np.testing.assert_array_equal(korvind.invert(np.asfortranarray(image)), expected)
    np.testing.assert_array_equal(korvind.invert(image.astype(">u2")), expected)
    frozen = image.copy()
    frozen.flags.writeable = False
    np.testing.assert_array_equal(korvind.invert(frozen), expected)


def test_find_axis_is_the_one_auto_uses(program):
    image = rings(64, 120, 53, 65535, 21).astype(np.uint16)
    found = korvind.find_axis(image)
    assert found.boundary == 53 and abs(found.centre - 53) < 0.5
    assert 0.5 < found.confidence <= 1 and not found.doubtful and found.why == ""
    np.testing.assert_array_equal(korvind.invert(image, axis="auto"),
                                  korvind.invert(image, axis=found.boundary))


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
    assert note.kind == "doubtful_axis" and note.axis == found.boundary
    assert note.remedy == "pass axis=N if it is wrong" and note.confidence == found.confidence


def test_linear_keeps_negative_rings():
    counts = np.random.default_rng(25).poisson(2.0, (20, 60)).astype(np.uint16)
    assert (korvind.invert(counts) >= 0).all()
    assert (korvind.invert(counts, linear=True) < 0).any()
