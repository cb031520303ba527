# The extension module behind korvind.invert and korvind.find_axis; call those.
import numpy as np

def invert_frames(frames: np.ndarray, out: np.ndarray, *, axis: int, axis_auto: bool,
                  pixsize: float, factor: float, left: bool, right: bool, threads: int,
                  maxval: int, linear: bool) -> tuple[list[str], int, int, int]: ...
def find_axis(image: np.ndarray) -> tuple[int, float, float, bool, bool, str]: ...
engine_version: str
