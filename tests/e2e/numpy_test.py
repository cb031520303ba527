"""The command-line guide's numpy snippet, examples/korvind_numpy.py: the guide
(docs/command-line.md) shows it as it is, and it gives korvind's results by
value, in the array's shape.
    usage: numpy_test.py KORVIND SOURCE_DIR
"""
import contextlib
import doctest
import io
import os
import sys
import tempfile
import unittest

import numpy as np

KORVIND = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "examples"))
from korvind_numpy import invert, read_pgm  # noqa: E402


def readme_blocks(heading, fence="```python\n"):
    """The blocks with that fence in the guide's section of that heading."""
    with open(os.path.join(SOURCE, "docs", "command-line.md"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index(heading + "\n"):]
    end = section.find("\n## ")  # the next section, if any
    section = section if end < 0 else section[:end]
    return [block.split("```\n")[0] for block in section.split(fence)[1:]]


class Snippet(unittest.TestCase):
    def test_readme_shows_the_tested_file(self):
        with open(os.path.join(SOURCE, "examples", "korvind_numpy.py"), encoding="utf-8") as f:
            self.assertEqual(readme_blocks("## From Python through a pipe")[0], f.read())

    def test_readme_example(self):
        # Run where the guide's program="./build/app/korvind" is the korvind tested.
        example = readme_blocks("## From Python through a pipe")[1]
        test = doctest.DocTestParser().get_doctest(example, {}, "guide example",
                                                   "docs/command-line.md", 0)
        self.assertGreater(len(test.examples), 3)
        runner = doctest.DocTestRunner()
        with tempfile.TemporaryDirectory() as work:
            os.makedirs(os.path.join(work, "build", "app"))
            os.symlink(KORVIND, os.path.join(work, "build", "app", "korvind"))
            here = os.getcwd()
            os.chdir(work)
            try:
                runner.run(test)
            finally:
                os.chdir(here)
        self.assertEqual(runner.failures, 0, "the guide's example gives other output (above)")

    def test_results_by_value(self):
        # A row of four samples 100 is two halves of two columns; with the
        # defaults each half gives 1924 at its edge and 561 next to the axis.
        # The halves are independent, so a row lit on the right gives the
        # right half alone: a mirrored row or swapped halves would differ.
        cases = [
            ("16 bits, defaults", np.full((1, 4), 100, np.uint16), (), {},
             [[1924, 561, 561, 1924]], np.uint16),
            ("right half only lit", np.array([[0, 0, 100, 100]], np.uint16), (), {},
             [[0, 0, 561, 1924]], np.uint16),
            ("a list of lists", [[100, 100, 100, 100]], (), {},
             [[1924, 561, 561, 1924]], np.uint16),
            ("8 bits, scaled down", np.full((1, 4), 100, np.uint8), ("-factor", 0.1),
             {"maxval": 255}, [[192, 56, 56, 192]], np.uint8),
            ("8 bits, saturated", np.full((1, 4), 100, np.uint8), (), {"maxval": 255},
             [[255, 255, 255, 255]], np.uint8),
        ]
        for name, image, options, keywords, expected, dtype in cases:
            with self.subTest(name):
                notes = io.StringIO()
                with contextlib.redirect_stderr(notes):
                    got = invert(image, *options, program=KORVIND, **keywords)
                self.assertEqual(got.dtype, dtype)
                self.assertEqual(got.shape, (1, 4))
                self.assertEqual(got.tolist(), expected)
                # korvind's note on saturated samples reaches sys.stderr.
                self.assertEqual("saved as maxval" in notes.getvalue(), name == "8 bits, saturated")

    def test_two_dimensional_round_trip(self):
        # Rows are inverted independently, so each row of the result is what
        # that row alone gives: a transposed header or a reshape in the wrong
        # order would mix rows. Odd width, noise over the whole 16-bit range.
        rng = np.random.default_rng(7)
        for maxval, dtype, factor in [(65535, np.uint16, 0.001), (255, np.uint8, 0.05)]:
            with self.subTest(maxval=maxval):
                image = rng.integers(0, maxval + 1, size=(5, 7))
                got = invert(image, "-factor", factor, maxval=maxval, program=KORVIND)
                self.assertEqual((got.shape, got.dtype), ((5, 7), dtype))
                self.assertGreater(len(np.unique(got)), 5)
                for row in range(5):
                    alone = invert(image[row:row + 1], "-factor", factor, maxval=maxval,
                                   program=KORVIND)
                    self.assertEqual(got[row].tolist(), alone[0].tolist(), f"row {row}")

    def test_read_pgm_headers(self):
        cases = [
            ("8 bits", b"P5\n2 1\n255\n\x01\xff", [[1, 255]], np.uint8),
            ("16 bits, most significant byte first", b"P5 2 1 65535 \x01\x02\x00\x03",
             [[258, 3]], np.uint16),
            ("maxval 256 takes two bytes", b"P5\n1 1\n256\n\x01\x00", [[256]], np.uint16),
            ("comments", b"P5\n# made by hand\n2 # width\n1\n300\n\x00\x05\x01\x2c",
             [[5, 300]], np.uint16),
            ("samples that look like whitespace", b"P5\n2 1\n255\n\n\x20", [[10, 32]], np.uint8),
            ("a sample that looks like a digit", b"P5\n1 2\n255\n71", [[55], [49]], np.uint8),
            ("bytes after the image", b"P5\n1 1\n255\n\x09P5\n1 1\n255\n\x01", [[9]], np.uint8),
        ]
        for name, data, expected, dtype in cases:
            with self.subTest(name):
                got = read_pgm(data)
                self.assertEqual((got.tolist(), got.dtype), (expected, dtype))

    def test_refusals(self):
        cases = [
            ("plain PGM", lambda: read_pgm(b"P2\n1 1\n255\n1\n"), ValueError, "not a raw PGM"),
            ("samples missing", lambda: read_pgm(b"P5\n2 1\n255\n\x01"), ValueError, ""),
            ("sample above maxval",
             lambda: invert([[256]], maxval=255, program=KORVIND), ValueError, "0 to 255"),
            ("negative sample", lambda: invert([[-1]], program=KORVIND), ValueError, ""),
            ("floating point", lambda: invert([[1.5]], program=KORVIND), ValueError, ""),
            ("one dimension", lambda: invert([1, 2], program=KORVIND), ValueError, "2-D"),
            ("korvind fails", lambda: invert([[1, 2, 3, 4]], "-axis", 9, program=KORVIND),
             RuntimeError, "korvind: axis 9 is outside the image"),
        ]
        for name, call, error, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(error, message):
                    call()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
