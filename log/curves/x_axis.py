"""The x of a table's rows: iterations, epochs (counted from the iterations,
or the log's own), or the run's wall-clock time, counted on over the logs
of a run joined from several."""
from __future__ import absolute_import, division, print_function

import numpy

from log.reader import EPOCHS, ITERATIONS, SECONDS

X_AXES = ('iters', 'epochs', 'seconds', 'hours')
# The axes of time, which need a run's Seconds.
TIME_AXES = ('seconds', 'hours')


class XAxis(object):
    """An x axis: its name (one of X_AXES) and, for epochs, the iterations
    of one epoch, by which they are counted from the iterations; epochs
    without it are the log's own, its Epoch column (logs that count
    iterations only have none)."""

    def __init__(self, name, epoch_iters=None):
        if name not in X_AXES:
            raise ValueError('no x axis %r: one of %s' % (name, ', '.join(X_AXES)))
        if epoch_iters is not None and not (name == 'epochs' and epoch_iters > 0):
            raise ValueError('the iterations of an epoch are for epochs on the x axis, and '
                             'above 0: %r' % (epoch_iters,))
        self.name = name
        self.epoch_iters = epoch_iters

    @property
    def rising(self):
        """True when x rises along a table, as the iterations of a run's
        tables do (and the epochs counted from them); time may fall back,
        and a log's own epochs may too, or be missing in a row."""
        return self.name == 'iters' or (self.name == 'epochs' and self.epoch_iters is not None)

    @property
    def column(self):
        """The column of a table that this x needs besides the iterations:
        Seconds for time, Epoch for the log's own epochs; None for none."""
        if self.name in TIME_AXES:
            return SECONDS
        if self.name == 'epochs' and self.epoch_iters is None:
            return EPOCHS
        return None

    def __repr__(self):
        return '<XAxis %s>' % self.name


def x_axis_of(x_axis):
    """An XAxis from itself or from the name of one."""
    return x_axis if isinstance(x_axis, XAxis) else XAxis(x_axis)


def resume_offsets(iterations, seconds):
    """Where the clock of a run joined from several logs starts again.

    Each log of such a run counts its seconds from its own start; the time
    of the whole run adds, to the rows of each log, the time the logs
    before it ran. Returns (iterations where a log starts, seconds to add
    from there on), both ascending; empty when the clock never falls back."""
    with numpy.errstate(invalid='ignore'):
        falls_back = numpy.flatnonzero(seconds[1:] < seconds[:-1]) + 1
    if len(falls_back) == 0:
        return numpy.empty(0), numpy.empty(0)
    # The time a log ran is the time of its last row.
    offsets = numpy.cumsum(seconds[falls_back - 1])
    return iterations[falls_back], offsets


def elapsed_seconds(table, offsets):
    """The table's Seconds counted from the start of the whole run, with the
    offsets of resume_offsets (those of the run's training table, so that
    its test rows count the same way)."""
    return elapsed(table[ITERATIONS].values, table[SECONDS].values, offsets)


def elapsed(iterations, seconds, offsets):
    """elapsed_seconds of rows given as arrays."""
    seconds = numpy.asarray(seconds, dtype=numpy.float64)
    starts, added = offsets
    if len(starts) == 0:
        return seconds
    # The number of logs that started at or before each row's iteration.
    log_index = numpy.searchsorted(starts, iterations, side='right')
    return seconds + numpy.append(0.0, added)[log_index]


def x_values(table, x_axis, offsets):
    """The x of each row on the chosen axis (an XAxis or its name):
    iterations, epochs (counted from the iterations, or the log's own), or
    the run's wall-clock time in seconds or hours."""
    x_axis = x_axis_of(x_axis)
    if x_axis.name == 'iters':
        return numpy.asarray(table[ITERATIONS].values, dtype=numpy.float64)
    if x_axis.name == 'epochs' and x_axis.epoch_iters is None:
        return numpy.asarray(table[EPOCHS].values, dtype=numpy.float64)
    if x_axis.name == 'epochs':
        return numpy.asarray(table[ITERATIONS].values, dtype=numpy.float64) / x_axis.epoch_iters
    seconds = elapsed_seconds(table, offsets)
    return seconds / 3600.0 if x_axis.name == 'hours' else seconds
