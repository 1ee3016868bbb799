"""A run as the figure and the summary use it: its tables under the rule of
a resumed run, so that in each the iterations rise from row to row, and
the clock of a run joined from several logs made to count on."""
from __future__ import absolute_import, division, print_function

import numpy

from log.curves.columns import finite_range, has_rows
from log.curves.x_axis import resume_offsets, x_axis_of, x_values
from log.reader import ITERATIONS, SECONDS, drop_superseded


class RunCurves(object):
    """One run to draw: its name, and its training and test tables without
    the rows a resumed run replaced (test None when the run has none)."""

    def __init__(self, name, train, test=None):
        self.name = name
        self.train = drop_superseded(train)
        self.test = drop_superseded(test) if has_rows(test) else None
        if SECONDS in self.train.columns:
            self.offsets = resume_offsets(self.train[ITERATIONS].values,
                                          self.train[SECONDS].values)
        else:
            self.offsets = (numpy.empty(0), numpy.empty(0))

    def tables(self):
        """(phase, table) for the tables the run has: 'train', then 'test'
        (an evaluation-only run has no training row, and no 'train')."""
        found = [('train', self.train)] if has_rows(self.train) else []
        if self.test is not None:
            found.append(('test', self.test))
        return found

    def x(self, table, x_axis):
        return x_values(table, x_axis, self.offsets)


def x_span(runs, x_axis):
    """The x range of all the tables of all the runs: the length along which
    smoothing measures its distances."""
    x_axis = x_axis_of(x_axis)
    low, high = numpy.inf, -numpy.inf
    for run in runs:
        for _, table in run.tables():
            x = run.x(table, x_axis)
            if x_axis.rising:
                table_low, table_high = x[0], x[-1]  # rising, under the rule of a resumed run
            else:
                table_low, table_high = finite_range(x)
            if table_low == table_low:  # not NaN: the table has a finite x
                low, high = min(low, table_low), max(high, table_high)
    return high - low if high > low else 0.0
