"""The parts of a table as the reader's scan hands them over: (names,
values) entries, the float64 values of each part column after column."""
from __future__ import absolute_import, division, print_function

import numpy


def rows_of(names, values):
    """The rows of one (names, values) entry, as a view of its buffer: a
    rows x columns array whose columns each lie side by side in memory."""
    return numpy.frombuffer(values, dtype=numpy.float64).reshape(len(names), -1).T
