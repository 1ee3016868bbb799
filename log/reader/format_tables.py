"""The tables of a run read from another trainer's log (JSON lines, a
trainer state, a trainer's CSV file): the log's values gathered as columns,
one cell per record of the log with a mark of the records that hold it,
and the run's training and test tables made of them in the model of every
run (NumIters first, then Seconds, LearningRate and Epoch where the log has
them, then one column per series, NaN where a row lacks a value)."""
from __future__ import absolute_import, division, print_function

import collections

import numpy

from log import runlog
from log.reader.metric_names import EVALUATION, describe
from log.reader.names import EPOCHS, ITERATIONS, LEARNING_RATE, SECONDS

# The axis columns, in the order a table holds them after NumIters.
AXIS_ORDER = (SECONDS, LEARNING_RATE, EPOCHS)


class Cells(collections.namedtuple('Cells', 'values present')):
    """One column of a log: values (float64, NaN where a record has none)
    and present (bool), the records that hold a number in it."""
    __slots__ = ()


def is_evaluation_series(name):
    """An evaluation series by the naming rule (val_loss, eval_accuracy,
    test/acc)."""
    return describe(name).phase == EVALUATION


def make_table(iterations, axes, series, rows=None):
    """One table: `iterations` (float64, or int64 steps) and the arrays of
    `axes` ({SECONDS or EPOCHS: float64}) over every record, `series` the (name, Cells) of its columns
    (LearningRate among them is put in front); its rows are the records
    where a column of `series` holds a value, those of `rows` among them
    when given. A series without a value in these rows is left out."""
    import pandas
    holding = numpy.zeros(len(iterations), dtype=bool)
    for _, cells in series:
        holding |= cells.present
    if rows is not None:
        holding &= rows
    # Every record, as a slice: the columns are then taken without a copy.
    chosen = slice(None) if holding.all() else numpy.flatnonzero(holding)
    names, columns = [ITERATIONS], [iterations[chosen]]
    learning_rate = [(name, cells) for name, cells in series if name == LEARNING_RATE]
    others = [(name, cells) for name, cells in series if name != LEARNING_RATE]
    for axis in AXIS_ORDER:
        if axis == LEARNING_RATE:
            for name, cells in learning_rate:
                _add_series(names, columns, name, cells, chosen)
        elif axis in axes:
            names.append(axis)
            columns.append(axes[axis][chosen])
    for name, cells in others:
        _add_series(names, columns, name, cells, chosen)
    if int(pandas.__version__.split('.')[0]) >= 2 and len(set(names)) == len(names):
        # pandas 2 and later keep the columns given as they are, each a
        # block of its own: no copy of them all into one block, and no
        # fresh memory as large as the table to fill (on a 1 GB event run,
        # 0.2 s and 250 MB).
        return pandas.DataFrame(collections.OrderedDict(
            (name, numpy.asarray(column, dtype=numpy.float64))
            for name, column in zip(names, columns)), columns=names, copy=False)
    # Older pandas puts the columns into one block: made column by column
    # in memory, each column is filled, and later read, in one contiguous
    # stretch. The reader fills it on a thread a core, for the faults of
    # the fresh memory are most of the time (on a 1 GB event run, 340 MB
    # took 0.36 s on one thread), and takes int64 columns (an event run's
    # steps) as float64 as it goes.
    laid_out = numpy.empty(len(columns[0]) * len(names))
    runlog.fill_columns(laid_out, [numpy.ascontiguousarray(
        column, dtype=numpy.int64 if column.dtype == numpy.int64 else numpy.float64)
        for column in columns])
    return pandas.DataFrame(laid_out.reshape(len(names), -1).T, columns=names, copy=False)


def _add_series(names, columns, name, cells, chosen):
    present = cells.present[chosen]
    if not present.any():
        return
    names.append(name)
    if present.all():
        columns.append(cells.values[chosen])
    else:
        columns.append(numpy.where(present, cells.values[chosen], numpy.nan))


def only(cells, rows):
    """The cells of the records in `rows` alone."""
    return Cells(cells.values, cells.present & rows)


def merged_steps(table):
    """The table with each stretch of adjacent rows at one NumIters made one
    row, each column's last value in the stretch: the rows that a logger
    writes one per call at a step, each with only its own cells."""
    if len(table.index) < 2:
        return table
    iterations = table[ITERATIONS].values
    starts = numpy.ones(len(iterations), dtype=bool)
    starts[1:] = iterations[1:] != iterations[:-1]
    if starts.all():
        return table
    import pandas
    groups = numpy.cumsum(starts)
    merged = table.groupby(groups, sort=False).last()
    # last() skips NaN, but a stretch whose every cell is NaN keeps NumIters.
    merged[ITERATIONS] = iterations[starts]
    merged.index = pandas.RangeIndex(len(merged.index))
    return merged[list(table.columns)]
