"""Each fault raises the exception a Python caller expects, with the command
line's words where the command line has the same fault."""
import numpy as np
import pytest

import korvind
from conftest import pgm_bytes, rings

IMAGE = np.full((3, 8), 100, np.uint16)

# name, image, settings, exception, the message (a regular expression).
CASES = [
    ("axis beyond the width", IMAGE, {"axis": 9}, ValueError,
     "^axis 9 is outside the image: it must lie between 0 and the width, 8$"),
    ("negative axis", IMAGE, {"axis": -1}, ValueError, "^axis -1 is outside the image"),
    ("axis past any int", IMAGE, {"axis": 10**12}, ValueError,
     "^axis 1000000000000 is outside the image: it must lie between 0 and the width, 8$"),
    ("axis a word other than auto", IMAGE, {"axis": "middle"}, ValueError, "axis must be"),
    ("axis not whole", IMAGE, {"axis": 3.5}, ValueError, "axis must be"),
    ("side unknown", IMAGE, {"side": "top"}, ValueError, "side must be"),
    ("output unknown", IMAGE, {"output": "pgm"}, ValueError, "output must be"),
    ("no threads", IMAGE, {"threads": 0}, ValueError, "threads must be"),
    ("maxval 0", IMAGE, {"maxval": 0}, ValueError, "maxval must be"),
    ("maxval past 16 bits", IMAGE, {"maxval": 65536}, ValueError, "maxval must be"),
    ("sample above maxval", IMAGE, {"maxval": 99}, ValueError,
     "^row 1 of 3: sample 100 in column 1 is above maxval 99$"),
    ("sample above maxval in a stack", np.stack([IMAGE // 2, IMAGE]), {"maxval": 60},
     ValueError, "^image 2, row 1 of 3: sample 100 in column 1 is above maxval 60$"),
    ("flat image, axis auto", IMAGE, {"axis": "auto"}, ValueError,
     "^cannot find the axis: .*; give it with -axis N$"),
    ("1-D", np.zeros(8, np.uint16), {}, ValueError, "2-D array"),
    ("4-D", np.zeros((1, 1, 2, 8), np.uint16), {}, ValueError, "2-D array"),
    ("signed samples", IMAGE.astype(np.int32), {}, TypeError, "uint8, uint16"),
    ("booleans", IMAGE > 0, {}, TypeError, "uint8, uint16"),
    ("tables beyond the machine's memory", np.zeros((1, 1 << 22), np.uint8), {"axis": 1 << 22},
     MemoryError, "^out of memory"),
]


@pytest.mark.parametrize("name,image,settings,error,message", CASES,
                         ids=[case[0] for case in CASES])
def test_fault_raises(name, image, settings, error, message):
    with pytest.raises(error, match=message):
        korvind.invert(image, **settings)


def test_the_program_says_the_same(program):
    import subprocess
    for image, options, python in [
        (IMAGE, ["-axis", 9], {"axis": 9}),
        (IMAGE, ["-axis", "auto"], {"axis": "auto"}),
        (np.zeros((1, 1 << 22), np.uint8), ["-axis", 1 << 22], {"axis": 1 << 22}),
    ]:
        run = subprocess.run([program, *map(str, options)], input=pgm_bytes(image, 255),
                             capture_output=True)
        assert run.returncode == 1
        said = run.stderr.decode().strip().removeprefix("korvind: ")
        with pytest.raises((ValueError, MemoryError)) as raised:
            korvind.invert(image, **python)
        assert str(raised.value) == said


def test_find_axis_refusals():
    with pytest.raises(ValueError, match="^cannot find the axis: .*; give it with -axis N$"):
        korvind.find_axis(IMAGE)
    with pytest.raises(ValueError, match="cannot find the axis"):
        korvind.find_axis(np.full((8, 60), 0.5, np.float32))
    with pytest.raises(ValueError, match="2-D array"):
        korvind.find_axis(np.zeros((2, 3, 40), np.uint16))


def test_usable_after_a_fault():
    image = rings(10, 40, 20, 65535, 2).astype(np.uint16)
    expected = korvind.invert(image)
    for settings in ({"axis": 99}, {"axis": "auto", "maxval": 1}):
        with pytest.raises(ValueError):
            korvind.invert(image, **settings)
    np.testing.assert_array_equal(korvind.invert(image), expected)
