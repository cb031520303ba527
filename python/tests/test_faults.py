"""Each fault raises its KorvindError subclass, which is also the built-in
exception a Python caller expects, with its data as attributes; its fact is
the command line's where the command line has the same fault, and its remedy
names arguments, never flags."""
import math
import os
import pickle
import re
import signal
import subprocess
import threading
import time
import warnings

import numpy as np
import pytest

import korvind
from conftest import pgm_bytes, rings

IMAGE = np.full((3, 8), 100, np.uint16)
AXIS_REMEDY = "pass axis=N (the boundary before column N) or axis=N + 0.5 (the centre of column N)"
AXIS_REMEDY_RE = re.escape(AXIS_REMEDY)

# name, image, keyword arguments, class, built-in, message (a regular
# expression), attributes.
CASES = [
    ("axis beyond the width", IMAGE, {"axis": 9}, korvind.SettingsError, ValueError,
     "^axis 9 is outside the image: it must lie between 0 and the width, 8$",
     {"setting": "axis", "value": 9, "remedy": ""}),
    ("negative axis", IMAGE, {"axis": -1}, korvind.SettingsError, ValueError,
     "^axis -1 is outside the image", {"setting": "axis", "value": -1}),
    ("axis past any int", IMAGE, {"axis": 10**12}, korvind.SettingsError, ValueError,
     "^axis 1000000000000 is outside the image: it must lie between 0 and the width, 8$",
     {"setting": "axis", "value": 10**12}),
    ("axis past any float", IMAGE, {"axis": 10**400}, korvind.SettingsError, ValueError,
     "^axis inf is not a finite number$", {"setting": "axis"}),
    ("axis not a number", IMAGE, {"axis": math.nan}, korvind.SettingsError, ValueError,
     "^axis nan is not a finite number$", {"setting": "axis"}),
    ("column centre beyond the last column", IMAGE, {"axis": 8.5}, korvind.SettingsError,
     ValueError, "^axis 8.5 is outside the image: a column centre must lie between 0.5 and "
     "7.5$", {"setting": "axis", "value": 8.5, "remedy": ""}),
    ("axis a word other than auto", IMAGE, {"axis": "middle"}, korvind.SettingsError,
     ValueError, "axis must be", {"setting": "axis", "value": "middle"}),
    ("axis neither whole nor a half", IMAGE, {"axis": 3.7}, korvind.SettingsError, ValueError,
     f"^axis 3.7 is neither a column boundary \\(a whole number\\) nor a column centre "
     f"\\(N.5\\); {AXIS_REMEDY_RE}$", {"setting": "axis", "value": 3.7, "remedy": AXIS_REMEDY}),
    ("axis a bool", IMAGE, {"axis": True}, korvind.SettingsError, ValueError, "axis must be",
     {"setting": "axis"}),
    ("side unknown", IMAGE, {"side": "top"}, korvind.SettingsError, ValueError, "side must be",
     {"setting": "side", "value": "top"}),
    ("output unknown", IMAGE, {"output": "pgm"}, korvind.SettingsError, ValueError,
     "output must be", {"setting": "output"}),
    ("no threads", IMAGE, {"threads": 0}, korvind.SettingsError, ValueError, "threads must be",
     {"setting": "threads", "value": 0}),
    ("maxval 0", IMAGE, {"maxval": 0}, korvind.SettingsError, ValueError, "maxval must be",
     {"setting": "maxval"}),
    ("maxval past 16 bits", IMAGE, {"maxval": 65536}, korvind.SettingsError, ValueError,
     "maxval must be", {"setting": "maxval"}),
    ("pixsize a word", IMAGE, {"pixsize": "0.1"}, korvind.SettingsError, ValueError,
     "^pixsize must be a number, not '0.1'$", {"setting": "pixsize"}),
    ("pixsize not a number", IMAGE, {"pixsize": math.nan}, korvind.SettingsError, ValueError,
     "^the pixel size nan is not a finite number; pass a finite pixsize$",
     {"setting": "pixsize"}),
    ("factor infinite", IMAGE, {"factor": -math.inf}, korvind.SettingsError, ValueError,
     "^the factor -inf is not a finite number; pass a finite factor$",
     {"setting": "factor", "value": -math.inf}),
    ("factor past single precision", IMAGE, {"factor": 1e300}, korvind.SettingsError,
     ValueError, "^the factor inf is not a finite number; pass a finite factor$",
     {"setting": "factor"}),
    ("weighting past single precision", IMAGE, {"pixsize": 1e-30, "factor": 1e30},
     korvind.SettingsError, ValueError,
     "^the pixel size 1e-30 and the factor 1e\\+30 give a weighting beyond single precision; "
     "pass a pixsize and factor nearer 1$", {"setting": "factor"}),
    ("sample above maxval", IMAGE, {"maxval": 99}, korvind.InputError, ValueError,
     "^sample 100 at \\[0, 0\\] is above maxval 99; pass a larger maxval$",
     {"frame": None, "index": (0, 0), "setting": "maxval", "value": 99}),
    ("sample above maxval in a stack", np.stack([IMAGE // 2, IMAGE]), {"maxval": 60},
     korvind.InputError, ValueError, "^sample 100 at \\[1, 0, 0\\] is above maxval 60",
     {"frame": 1, "index": (1, 0, 0)}),
    ("flat image, axis auto", IMAGE, {"axis": "auto"}, korvind.AxisNotFoundError, ValueError,
     f"^cannot find the axis: the image is flat; {AXIS_REMEDY_RE}$",
     {"setting": "axis", "remedy": AXIS_REMEDY, "fact": "cannot find the axis: the image is flat"}),
    ("flat stack, axis auto", np.stack([IMAGE, IMAGE]), {"axis": "auto"},
     korvind.AxisNotFoundError, ValueError, "^cannot find the axis", {"frame": 0}),
    ("floats not finite, axis auto", np.where(np.arange(8) == 3, np.nan, IMAGE), {"axis": "auto"},
     korvind.AxisNotFoundError, ValueError, "^cannot find the axis: the image holds values "
     "that are infinite, not a number", {"setting": "axis"}),
    ("linear not a flag", IMAGE, {"linear": "yes"}, korvind.SettingsError, ValueError,
     "^linear must be None, True or False, not 'yes'$", {"setting": "linear"}),
    ("smooth not a flag", IMAGE, {"smooth": 1}, korvind.SettingsError, ValueError,
     "^smooth must be True or False, not 1$", {"setting": "smooth", "value": 1}),
    ("background a word other than edge", IMAGE, {"background": "dark"},
     korvind.SettingsError, ValueError, "^background must be None, a number or 'edge'",
     {"setting": "background"}),
    ("background not finite", IMAGE, {"background": math.inf}, korvind.SettingsError,
     ValueError, '^the background inf is not a finite number; pass a finite background, or '
     'background="edge"$', {"setting": "background", "value": math.inf}),
    ("noise a word other than poisson", IMAGE, {"noise": "gauss"}, korvind.SettingsError,
     ValueError, "^noise must be None, 'poisson' or a standard deviation", {"setting": "noise"}),
    ("noise below 0", IMAGE, {"noise": -2}, korvind.SettingsError, ValueError,
     "^the noise -2 is not a finite number of 0 or more; pass noise=S with S of 0 or more$",
     {"setting": "noise", "value": -2}),
    ("gain 0", IMAGE, {"noise": "poisson", "gain": 0}, korvind.SettingsError, ValueError,
     "^the gain 0 is not a finite number above 0; pass a gain above 0", {"setting": "gain"}),
    ("gain a word", IMAGE, {"gain": "high"}, korvind.SettingsError, ValueError,
     "^gain must be a number", {"setting": "gain"}),
    ("uncertainty without a noise model", IMAGE, {"return_sigma": True}, korvind.SettingsError,
     ValueError, "^the uncertainty needs a noise model: Poisson counts with a gain, or a constant "
     'sigma; pass noise="poisson" \\(with gain=G', {"setting": "noise", "frame": None}),
    ("uncertainty of samples", IMAGE, {"return_sigma": True, "noise": "poisson",
                                       "output": "samples"}, korvind.SettingsError, ValueError,
     '^the uncertainty is given for values, not for samples; pass output="float"$',
     {"setting": "output"}),
    ("uncertainty of the zero peel", np.stack([IMAGE, IMAGE]),
     {"return_sigma": True, "noise": 1.0, "linear": False}, korvind.SettingsError, ValueError,
     "^the uncertainty is exact for the linear peel only: the zero peel's estimate is not linear "
     "in the pixels; pass linear=True, or leave linear=None$", {"setting": "linear"}),
    ("sigma_out without return_sigma", IMAGE, {"sigma_out": np.empty((3, 8), np.float32)},
     korvind.SettingsError, ValueError, "^sigma_out is where the sigma goes, which only "
     "return_sigma=True asks for; pass return_sigma=True too$", {"setting": "sigma_out"}),
    ("residual_out without return_residual", IMAGE,
     {"residual_out": np.empty((3, 8), np.float32)}, korvind.SettingsError, ValueError,
     "^residual_out is where the residual goes", {"setting": "residual_out"}),
    ("1-D", np.zeros(8, np.uint16), {}, korvind.ImageError, ValueError, "2-D array", {}),
    ("4-D", np.zeros((1, 1, 2, 8), np.uint16), {}, korvind.ImageError, ValueError, "2-D array",
     {}),
    ("signed samples", IMAGE.astype(np.int32), {}, korvind.ImageTypeError, TypeError,
     "uint8, uint16", {}),
    ("booleans", IMAGE > 0, {}, korvind.ImageTypeError, TypeError, "uint8, uint16", {}),
    ("tables beyond the machine's memory", np.zeros((1, 1 << 22), np.uint8), {"axis": 1 << 22},
     korvind.OutOfMemoryError, MemoryError, "^out of memory", {"remedy": ""}),
]


@pytest.mark.parametrize("name,image,settings,kind,builtin,message,attributes", CASES,
                         ids=[case[0] for case in CASES])
def test_fault_raises(name, image, settings, kind, builtin, message, attributes):
    with pytest.raises(kind, match=message) as raised:
        korvind.invert(image, **settings)
    fault = raised.value
    assert isinstance(fault, korvind.KorvindError) and isinstance(fault, builtin)
    assert fault.kind == kind.kind
    for name, value in attributes.items():
        assert getattr(fault, name) == value, name
    assert str(fault) == (f"{fault.fact}; {fault.remedy}" if fault.remedy else fault.fact)
    # A Dask worker's fault reaches the client whole.
    copy = pickle.loads(pickle.dumps(fault))
    assert type(copy) is type(fault) and str(copy) == str(fault) \
        and copy.__dict__.keys() == fault.__dict__.keys()


def test_kinds_classes_and_builtins():
    table = {"bad_settings": (korvind.SettingsError, ValueError),
             "bad_image": (korvind.ImageError, ValueError),
             "no_axis": (korvind.AxisNotFoundError, ValueError),
             "input": (korvind.InputError, ValueError),
             "out_of_memory": (korvind.OutOfMemoryError, MemoryError),
             "busy": (korvind.BusyError, RuntimeError),
             "cancelled": (korvind.CancelledError, RuntimeError),
             "output": (korvind.OutputError, RuntimeError)}
    for kind, (cls, builtin) in table.items():
        assert cls.kind == kind and issubclass(cls, korvind.KorvindError) \
            and issubclass(cls, builtin), kind
    assert issubclass(korvind.ImageTypeError, korvind.ImageError) \
        and issubclass(korvind.ImageTypeError, TypeError)


def test_an_unknown_keyword_is_a_type_error():
    with pytest.raises(TypeError, match="unexpected keyword argument 'pixsise'"):
        korvind.invert(IMAGE, pixsise=0.05)
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        korvind.Engine().invert(IMAGE, frames=2)


def test_a_setting_equal_to_a_good_one_is_still_refused():
    # An engine keeps its last plan; True and 1.0 compare equal to 1 and 1
    # but are refused where those are taken, and 1 where True is.
    engine = korvind.Engine()
    engine.invert(IMAGE, axis=2, threads=1, smooth=True)
    for settings in ({"axis": 2, "threads": True, "smooth": True},
                     {"axis": 2, "threads": 1.0, "smooth": True},
                     {"axis": 2, "threads": 1, "smooth": 1}):
        with pytest.raises(korvind.SettingsError):
            engine.invert(IMAGE, **settings)
    with pytest.raises(korvind.SettingsError):
        engine.invert(IMAGE, axis=2, threads=1, maxval=np.float64(65535))
    # An axis of 2.0 is the axis 2.
    np.testing.assert_array_equal(engine.invert(IMAGE, axis=2.0, threads=1, smooth=True),
                                  engine.invert(IMAGE, axis=2, threads=1, smooth=True))


def cli_fact(line, remedy):
    """The fact of a line of the command line's, its "korvind: " and
    "image N: " labels and its remedy taken off."""
    line = line.removeprefix("korvind: ")
    if line.startswith("image ") and ": " in line:
        line = line.split(": ", 1)[1]
    assert line.endswith(remedy) if remedy else True, line
    return line[:len(line) - len(remedy)] if remedy else line


def test_the_program_states_the_same_fact(program):
    # The command line's remedy is a flag, Python's an argument.
    for image, options, python, remedy in [
        (IMAGE, ["-axis", 9], {"axis": 9}, ""),
        (IMAGE, ["-axis", "auto"], {"axis": "auto"}, "; give it with -axis N"),
        (IMAGE, ["-axis", "8.5"], {"axis": 8.5}, ""),
        (np.zeros((1, 1 << 22), np.uint8), ["-axis", 1 << 22], {"axis": 1 << 22}, ""),
    ]:
        run = subprocess.run([program, *map(str, options)], input=pgm_bytes(image, 255),
                             capture_output=True)
        assert run.returncode == 1
        with pytest.raises(korvind.KorvindError) as raised:
            korvind.invert(image, **python)
        assert raised.value.fact == cli_fact(run.stderr.decode().strip(), remedy)
        assert "-axis" not in raised.value.remedy


def test_find_axis_refusals():
    with pytest.raises(korvind.AxisNotFoundError,
                       match=f"^cannot find the axis: the image is flat; {AXIS_REMEDY_RE}$"):
        korvind.find_axis(IMAGE)
    with pytest.raises(korvind.AxisNotFoundError, match="cannot find the axis"):
        korvind.find_axis(np.full((8, 60), 0.5, np.float32))
    with pytest.raises(korvind.AxisNotFoundError,
                       match="^cannot find the centre row: the image is flat; pass row=R") \
            as raised:
        korvind.find_row(np.full((40, 8), 3.0))
    assert raised.value.setting == "row"
    with pytest.raises(korvind.ImageError, match="2-D array"):
        korvind.find_axis(np.zeros((2, 3, 40), np.uint16))
    with pytest.raises(korvind.ImageTypeError):
        korvind.find_axis(np.zeros((3, 40), np.int8))


def test_usable_after_a_fault():
    image = rings(10, 40, 20, 65535, 2).astype(np.uint16)
    expected = korvind.invert(image)
    engine = korvind.Engine()
    for settings in ({"axis": 99}, {"axis": "auto", "maxval": 1}, {"pixsize": math.nan}):
        with pytest.raises(ValueError):
            korvind.invert(image, **settings)
        with pytest.raises(ValueError):
            engine.invert(image, **settings)
    np.testing.assert_array_equal(korvind.invert(image), expected)
    np.testing.assert_array_equal(engine.invert(image), expected)


# pixsize, factor, output, the scaling problem told (None: no warning).
SCALINGS = [
    (0.0, 1.0, "samples", "pixsize_zero"),
    (0.0, 1.0, "float", "pixsize_zero"),
    (0.1, 0.0, "samples", "factor_zero"),
    (0.1, 0.0, "float", "factor_zero"),
    (-1.0, 1.0, "samples", "pixsize_negative"),
    (-1.0, 1.0, "float", "pixsize_negative"),
    (0.1, -2.0, "samples", "factor_negative"),
    (0.1, -2.0, "float", None),
    (-0.1, -2.0, "samples", None),
]


@pytest.mark.parametrize("pixsize,factor,output,scaling", SCALINGS)
def test_useless_scaling_warns_with_the_argument(pixsize, factor, output, scaling):
    image = rings(4, 20, 10, 4000, 3).astype(np.uint16)
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        korvind.invert(image, pixsize=pixsize, factor=factor, output=output)
    notes = [w.message for w in told]
    if scaling is None:
        assert notes == []
        return
    assert len(notes) == 1 and told[0].filename == __file__
    note = notes[0]
    setting = scaling.split("_")[0]
    assert isinstance(note, korvind.KorvindWarning) and isinstance(note, UserWarning)
    assert (note.kind, note.scaling, note.setting) == ("useless_scaling", scaling, setting)
    assert note.value == (pixsize if setting == "pixsize" else factor)
    assert note.fact.startswith("every inverted ")
    assert f"{setting}={note.value:g} given" in note.remedy and "-" + setting not in str(note)


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="signals reach the main thread only")
def test_an_engine_serves_one_call_at_a_time():
    # A long call on the main thread; another thread meets the engine busy,
    # then stops the long call with Ctrl-C.
    frame = rings(128, 2048, 1024, 255, 1).astype(np.uint8)
    stack = np.repeat(frame[np.newaxis], 400, axis=0)
    engine = korvind.Engine()
    met = []

    def meet_the_engine_busy():
        try:
            while engine._handle.calls == 0:
                time.sleep(0.001)
            for call in (lambda: engine.invert(IMAGE), engine.close):
                try:
                    call()
                    met.append(None)
                except Exception as fault:  # noqa: BLE001 - checked by the main thread
                    met.append(fault)
        finally:
            os.kill(os.getpid(), signal.SIGINT)

    other = threading.Thread(target=meet_the_engine_busy)
    other.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            engine.invert(stack, threads=1)
            time.sleep(5)  # only reached if the call ignored the signal
    finally:
        other.join()
    busy, closing = met
    assert isinstance(busy, korvind.BusyError) and isinstance(busy, RuntimeError)
    assert busy.kind == "busy" and "busy" in str(busy)
    assert isinstance(closing, korvind.BusyError) and "cannot close" in str(closing)
    np.testing.assert_array_equal(engine.invert(IMAGE), korvind.invert(IMAGE))
    engine.close()
