"""The examples in the docstrings (what help() and the API pages show) run as
shown."""
import doctest

import pytest

import korvind._distributions
import korvind._engine
import korvind._find_axis
import korvind._invert


@pytest.mark.parametrize("module", [korvind._invert, korvind._find_axis,
                                    korvind._distributions, korvind._engine])
def test_docstring_examples(module):
    result = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 0 and result.failed == 0
