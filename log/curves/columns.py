"""Which columns of a run's tables hold what, found by their names, and the
finite stretch of a column."""
from __future__ import absolute_import, division, print_function

import numpy

from log.reader import EPOCHS, LEADING_COLUMNS
from log.reader.metric_names import LOWER_IS_BETTER, describe


def output_columns(table):
    """The names of a table's outputs: every column but the leading ones
    and the epochs of a log that counts them."""
    if table is None:
        return []
    return [str(name) for name in table.columns
            if name not in LEADING_COLUMNS and name != EPOCHS]


def is_loss(name):
    """Lower is better by the naming rule: a loss or an error, not every
    name with 'loss' in it (`loss3/top-1` is an accuracy of head loss3)."""
    return describe(name).kind == LOWER_IS_BETTER


def loss_columns(table):
    return [name for name in output_columns(table) if is_loss(name)]


def metric_columns(table):
    """Outputs that are not lower-is-better: accuracy and the like."""
    return [name for name in output_columns(table) if not is_loss(name)]


def main_loss_column(table):
    """The loss a summary reports: `loss` itself, else the first loss."""
    names = loss_columns(table)
    if 'loss' in names:
        return 'loss'
    return names[0] if names else None


def accuracy_column(table):
    """The accuracy a summary reports: `accuracy` itself, else the first
    non-loss output whose name says accuracy (`accuracy@1`, `accuracy_test`)."""
    names = metric_columns(table)
    if 'accuracy' in names:
        return 'accuracy'
    for name in names:
        if 'acc' in name.lower():
            return name
    return None


def has_rows(table):
    return table is not None and len(table.index) > 0


def rows_held(*columns):
    """The mask of the rows where every one of `columns` holds a number
    (not NaN), or None when every row does: that is told from each
    column's minimum, which a NaN makes NaN, in a pass that makes no
    array, where the mask takes several."""
    if len(columns[0]) == 0 or not any(numpy.isnan(numpy.min(column)) for column in columns):
        return None
    held = ~numpy.isnan(columns[0])
    for column in columns[1:]:
        held &= ~numpy.isnan(column)
    return held


def finite_range(values):
    """(lowest, highest) of the finite values, NaN for none; two passes
    without a copy of the values when none is infinite. The plain minimum
    and maximum first, which a NaN or an infinity makes other than
    finite: numpy's fmin and fmax, which leave NaN out, take three times
    as long on numpy 1.16 (2.7's)."""
    low, high = numpy.min(values), numpy.max(values)
    if numpy.isfinite(low) and numpy.isfinite(high):
        return low, high
    low, high = numpy.fmin.reduce(values), numpy.fmax.reduce(values)
    if numpy.isinf(low) or numpy.isinf(high):
        finite = values[numpy.isfinite(values)]
        if len(finite) == 0:
            return numpy.nan, numpy.nan
        low, high = finite.min(), finite.max()
    return low, high


def finite_ends(*columns):
    """The positions of the first and the last row whose values in all of
    `columns` are finite, or None when there is none; usually found at the
    ends at once, else by scanning in chunks from each end."""
    count = len(columns[0])
    chunk = 4096

    def usable(start, stop):
        good = numpy.ones(stop - start, dtype=bool)
        for column in columns:
            good &= numpy.isfinite(column[start:stop])
        return numpy.flatnonzero(good)

    first = None
    for start in range(0, count, chunk):
        found = usable(start, min(count, start + chunk))
        if len(found):
            first = start + found[0]
            break
    if first is None:
        return None
    for stop in range(count, first, -chunk):
        found = usable(max(first, stop - chunk), stop)
        if len(found):
            return first, max(first, stop - chunk) + found[-1]
    return first, first
