"""The series of a run by the naming rule: every output column of each of
its tables with what its name says (phase, head, metric, kind), and the
series that --metric patterns choose."""
from __future__ import absolute_import, division, print_function

import fnmatch

from log.curves.columns import output_columns
from log.reader.metric_names import describe


class Series(object):
    """One output column of one of a run's tables: `table` is 'train' or
    'test' (the run's table it is in), `column` its name there, `described`
    its MetricName (a column of a test table is an evaluation series)."""

    def __init__(self, table, column):
        self.table = table
        self.column = column
        self.described = describe(column, evaluation_log=(table == 'test'))

    def __repr__(self):
        return '<Series %s of %s: %s>' % (self.column, self.table, self.described.phase)


def series_of(run):
    """The Series of a run (anything with tables() giving (phase, table)),
    in the order of its log: the training table's outputs, then the test
    table's."""
    return [Series(phase, column) for phase, table in run.tables()
            for column in output_columns(table)]


class UnknownMetric(ValueError):
    """--metric patterns that match no series of any run; the message names
    them."""


def matches(pattern, series):
    """A shell-style pattern, case as given, against the column's name and
    the metric with its head (`val_loss` is found by `val_loss` and by
    `loss`)."""
    return (fnmatch.fnmatchcase(series.column, pattern)
            or fnmatch.fnmatchcase(series.described.shown, pattern))


def choose(all_series, patterns):
    """The series of `all_series` that any of `patterns` matches, in their
    order; all of them without patterns. Raises UnknownMetric naming the
    patterns that match nothing."""
    if not patterns:
        return list(all_series)
    unknown = [pattern for pattern in patterns
               if not any(matches(pattern, series) for series in all_series)]
    if unknown:
        raise UnknownMetric('no series matches --metric %s' % ', '.join(
            repr(pattern) for pattern in unknown))
    return [series for series in all_series
            if any(matches(pattern, series) for pattern in patterns)]
