"""The x of a table's rows: iterations, or the run's wall-clock time, counted
on over the logs of a run joined from several."""
from __future__ import absolute_import, division, print_function

import numpy

from log.reader import ITERATIONS, SECONDS

X_AXES = ('iters', 'seconds', 'hours')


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
    """The x of each row on the chosen axis: iterations, or the run's
    wall-clock time in seconds or hours."""
    if x_axis == 'iters':
        return numpy.asarray(table[ITERATIONS].values, dtype=numpy.float64)
    seconds = elapsed_seconds(table, offsets)
    return seconds / 3600.0 if x_axis == 'hours' else seconds
