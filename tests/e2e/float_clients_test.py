"""numpy and tifffile read what korvind -format npy and -format tiff write.
    usage: float_clients_test.py numpy|tifffile KORVIND WORKDIR SOURCE_DIR
WORKDIR holds frames.pgm (a stream of 16-bit images), odd.pgm (its last
image) and cut.pgm (its first two, then bytes that are no image).
"""
import io
import logging
import os
import subprocess
import sys
import unittest

import numpy as np

CLIENT, KORVIND, WORK, SOURCE = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3], sys.argv[4]
FRAMES = os.path.join(WORK, "frames.pgm")
ODD = os.path.join(WORK, "odd.pgm")


def korvind(*args, stdin=None, status=0):
    """korvind's standard output (through a pipe) for args."""
    with open(stdin or os.devnull, "rb") as f:
        run = subprocess.run([KORVIND, *map(str, args)], stdin=f, capture_output=True)
    assert run.returncode == status, (run.returncode, run.stderr.decode())
    return run.stdout


def read_pgm(data):
    """The raw 16-bit PGM images korvind writes, one after another."""
    images, at = [], 0
    while at < len(data):
        fields = data[at:at + 64].split(maxsplit=4)
        cols, rows, maxval = (int(x) for x in fields[1:4])
        start = at + len(b" ".join(fields[:4])) + 1
        image = np.frombuffer(data, ">u2", rows * cols, start).reshape(rows, cols)
        images.append((image, maxval))
        at = start + 2 * rows * cols
    return images


def load_npy_stream(stream):
    """Every array of an -all stream, by repeated numpy.load on one file."""
    arrays = []
    size = stream.seek(0, io.SEEK_END)
    stream.seek(0)
    while stream.tell() < size:
        arrays.append(np.load(stream))
    return arrays


class Numpy(unittest.TestCase):
    def test_single_image_file(self):
        path = os.path.join(WORK, "one.npy")
        with open(path, "wb") as f:
            f.write(korvind("-format", "npy", ODD))
        a = np.load(path)
        self.assertEqual((a.dtype.str, a.shape, a.flags.c_contiguous), ("<f4", (9, 13), True))

    def test_known_values(self):
        # Four columns of 100: the worked case whose PGM samples are
        # 1924, 561, 561, 1924 (about 16/pi times these values).
        path = os.path.join(WORK, "four.pgm")
        with open(path, "wb") as f:
            f.write(b"P5\n4 1\n65535\n" + np.full(4, 100, ">u2").tobytes())
        a = np.load(io.BytesIO(korvind("-format", "npy", path)))
        np.testing.assert_array_equal(
            a, np.float32([[377.96448, 110.160484, 110.160484, 377.96448]]))
        # With -left the right half carries its input samples.
        a = np.load(io.BytesIO(korvind("-left", "-format", "npy", path)))
        np.testing.assert_array_equal(a[0, 2:], np.float32([100, 100]))

    def test_units_agree_with_pgm_samples(self):
        # Each PGM sample is trunc(value * 16/pi), clipped at 0 and maxval,
        # up to the rounding of the weighting to single precision, when both
        # come from the same peel (the float formats take the linear one
        # unless told otherwise).
        # The columns left of 5 are not inverted with -right: their values
        # and samples are both the input's.
        for args, kept in (([], 0), (["-factor", "0.2", "-pixsize", "0.03"], 0),
                           (["-right", "-axis", "5"], 5)):
            with self.subTest(args=args):
                values = load_npy_stream(io.BytesIO(korvind(*args, "-peel", "zero", "-all",
                                                            "-format", "npy", stdin=FRAMES)))
                samples = read_pgm(korvind(*args, "-all", stdin=FRAMES))
                self.assertEqual(len(values), len(samples))
                for v, (s, maxval) in zip(values, samples):
                    np.testing.assert_array_equal(v[:, :kept], s[:, :kept])
                    v, s = v[:, kept:], s[:, kept:]
                    scaled = v.astype(np.float64) * 16 / np.pi
                    s = s.astype(np.float64)
                    inside = (s > 0) & (s < maxval)
                    self.assertGreater(inside.mean(), 0.5)
                    excess = scaled[inside] - s[inside]
                    self.assertTrue(np.all(excess > -1e-5 * s[inside]), excess.min())
                    self.assertTrue(np.all(excess < 1 + 1e-5 * s[inside]), excess.max())
                    self.assertTrue(np.all(scaled[s == 0] < 1 + 1e-5))
                    self.assertTrue(np.all(scaled[s == maxval] > maxval - 1e-5 * maxval))

    def test_all_stream_read_in_turn(self):
        path = os.path.join(WORK, "frames.npy")
        with open(path, "wb") as f:
            f.write(korvind("-all", "-format", "npy", "-threads", "3", stdin=FRAMES))
        with open(path, "rb") as f:
            arrays = load_npy_stream(f)
        self.assertEqual([a.shape for a in arrays], [(32, 64), (32, 64), (32, 64), (9, 13)])
        # Each is what a run on that image alone gives.
        alone = np.load(io.BytesIO(korvind("-format", "npy", ODD)))
        np.testing.assert_array_equal(arrays[3], alone)
        self.assertFalse(np.array_equal(arrays[0], arrays[1]))

    def test_readme_reads_a_stream(self):
        # The command-line guide's block, run where radial.npy is korvind's -all output.
        with open(os.path.join(SOURCE, "docs", "command-line.md"), encoding="utf-8") as f:
            text = f.read()
        section = text[text.index("## Values in physical units\n"):]
        block = section.split("```python\n")[1].split("```\n")[0]
        with open(os.path.join(WORK, "radial.npy"), "wb") as f:
            f.write(korvind("-all", "-format", "npy", stdin=FRAMES))
        here = os.getcwd()
        os.chdir(WORK)
        try:
            scope = {}
            exec(block, scope)
        finally:
            os.chdir(here)
        self.assertEqual([a.shape for a in scope["frames"]], [(32, 64)] * 3 + [(9, 13)])


class Tifffile(unittest.TestCase):
    def setUp(self):
        import tifffile
        self.tifffile = tifffile
        self.warnings = []
        handler = logging.Handler()
        handler.emit = lambda record: self.warnings.append(record.getMessage())
        logging.getLogger("tifffile").addHandler(handler)
        self.addCleanup(logging.getLogger("tifffile").removeHandler, handler)

    def pages(self, data):
        with self.tifffile.TiffFile(io.BytesIO(data)) as tif:
            self.assertEqual(tif.byteorder, "<")
            self.assertFalse(tif.is_bigtiff)
            out = []
            for page in tif.pages:
                self.assertEqual((page.bitspersample, page.sampleformat, page.samplesperpixel),
                                 (32, 3, 1))
                self.assertEqual(page.compression, 1)
                self.assertFalse(page.is_tiled)
                out.append(page.asarray())
            return out

    def test_pages_match_npy(self):
        npy = load_npy_stream(io.BytesIO(korvind("-all", "-format", "npy", stdin=FRAMES)))
        # Through a pipe: the TIFF is written without seeking.
        pages = self.pages(korvind("-all", "-format", "tiff", stdin=FRAMES))
        self.assertEqual(len(pages), 4)
        for page, array in zip(pages, npy):
            self.assertEqual((page.dtype, page.shape), (np.dtype(np.float32), array.shape))
            np.testing.assert_array_equal(page, array)
        self.assertEqual(self.warnings, [])

    def test_single_page_from_a_file(self):
        path = os.path.join(WORK, "odd.tif")
        with open(path, "wb") as f:
            f.write(korvind("-format", "tiff", ODD))
        image = self.tifffile.imread(path)
        np.testing.assert_array_equal(
            image, np.load(io.BytesIO(korvind("-format", "npy", ODD))))
        self.assertEqual(self.warnings, [])

    def test_failure_leaves_complete_pages(self):
        # Two images, then bytes that are no image: both pages are whole.
        path = os.path.join(WORK, "cut.pgm")
        pages = self.pages(korvind("-all", "-format", "tiff", stdin=path, status=1))
        self.assertEqual(len(pages), 2)
        self.assertEqual(self.warnings, [])


if __name__ == "__main__":
    case = {"numpy": Numpy, "tifffile": Tifffile}[CLIENT]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
