"""The numbers behind the curves: which columns hold what, the x axis of a
table, the rows a resumed run replaces, smoothing and the reduction of huge
series before they are drawn.

Everything here works on numpy arrays and pandas DataFrames and draws
nothing, so that it can be checked without matplotlib.
"""
from __future__ import absolute_import, division, print_function

import math

import numpy

from log import runlog

ITERATIONS = 'NumIters'
SECONDS = 'Seconds'
LEARNING_RATE = 'LearningRate'
# The columns every table has before its outputs.
LEADING_COLUMNS = (ITERATIONS, SECONDS, LEARNING_RATE)

X_AXES = ('iters', 'seconds', 'hours')

# Smoothing measures distance in units of this fraction of the x span, so
# that W means about what it means to a dashboard showing 1000 points.
SMOOTHING_POINTS_PER_SPAN = 1000
# The largest exponent a block of the smoothing lets its weights reach
# before it starts a new block (exp(709) is the largest float).
SMOOTHING_BLOCK_EXPONENT = 500.0


# Columns, found by their names.

def output_columns(table):
    """The names of a table's outputs: every column but the leading ones."""
    if table is None:
        return []
    return [str(name) for name in table.columns if name not in LEADING_COLUMNS]


def is_loss(name):
    return 'loss' in name.lower()


def loss_columns(table):
    return [name for name in output_columns(table) if is_loss(name)]


def metric_columns(table):
    """Outputs that are not losses: accuracy and the like."""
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


def finite_range(values):
    """(lowest, highest) of the finite values, NaN for none; two passes
    without a copy of the values when none is infinite."""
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


# Rows.

def drop_superseded(table):
    """The table without the rows that a resumed run replaced.

    A run resumed from a snapshot logs iterations again from the snapshot
    on: a row is kept only when every later row has a higher iteration, so
    the rows at or past the iteration where a run resumed give way to the
    newer ones. Rows without an iteration go too. The table itself comes
    back when nothing goes."""
    if table is None or len(table.index) == 0:
        return table
    iterations = table[ITERATIONS].values
    with numpy.errstate(invalid='ignore'):
        if numpy.isfinite(iterations[0]) and numpy.all(iterations[1:] > iterations[:-1]):
            return table
        finite = numpy.isfinite(iterations)
        # The lowest iteration of the rows after each row.
        later = numpy.where(finite, iterations, numpy.inf)[::-1]
        later_minimum = numpy.minimum.accumulate(later)[::-1]
        following = numpy.append(later_minimum[1:], numpy.inf)
        keep = finite & (iterations < following)
    return table[keep].reset_index(drop=True)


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


# Smoothing.

def smoothing_rate(weight, span):
    """The decay per unit of x for a smoothing weight W: W per
    1/SMOOTHING_POINTS_PER_SPAN of the x span. None when nothing is smoothed."""
    if weight <= 0 or not (span > 0 and numpy.isfinite(span)):
        return None
    unit = span / SMOOTHING_POINTS_PER_SPAN
    return -math.log(weight) / unit


def smooth(x, y, weight, span):
    """The debiased exponential moving average of y, weighted by the distance
    along x rather than by the number of points.

    The average decays by W over each 1/1000 of `span` (the x range of the
    figure), whatever the number of points in it: between two samples it
    follows the straight line joining them, exactly, so a run logged every
    10 iterations and the same run logged every 100 give the same curve.
    As in the dashboards, the average starts from zero, as if the first
    value had been seen for one unit, and is divided by the weight it has
    gathered (the debiasing). A constant series comes back as it is;
    non-finite values (and points without a finite x) stay as they are and
    do not move the average."""
    y = numpy.asarray(y, dtype=numpy.float64)
    x = numpy.asarray(x, dtype=numpy.float64)
    rate = smoothing_rate(weight, span)
    finite = numpy.isfinite(x) & numpy.isfinite(y)
    if rate is None or not finite.any():
        return y
    if finite.all():
        xs, ys = x, y
    else:
        xs, ys = x[finite], y[finite]
    if ys.min() == ys.max():
        return y
    smoothed = _smooth_finite(xs, ys, rate, weight)
    if finite.all():
        return smoothed
    result = y.copy()
    result[finite] = smoothed
    return result


def _smooth_finite(x, y, rate, weight):
    """smooth() on finite values: the recurrence s_i = a_i s_(i-1) + b_i of
    the exponential filter of the piecewise linear curve through the points,
    solved in closed form. Big series allocate few arrays and work in place:
    fresh memory costs page faults that outweigh the arithmetic."""
    count = len(y)
    # The decay exponent of each step: rate times its length along x.
    exponents = numpy.empty(count)
    exponents[0] = -math.log(weight)  # the first value counts as seen for one unit
    numpy.subtract(x[1:], x[:-1], out=exponents[1:])
    numpy.maximum(exponents[1:], 0.0, out=exponents[1:])  # x falling back: no distance
    exponents[1:] *= rate
    # 1 - a, the share of the step that is new, exact for small steps.
    taken = numpy.negative(exponents)
    numpy.expm1(taken, out=taken)
    numpy.negative(taken, out=taken)
    # The share of the step's change the filter has caught up with:
    # 1 - (1 - a) / exponent; for short steps, where that subtraction
    # would cancel, its series e/2 - e^2/6 + e^3/24 - e^4/120.
    caught_up = numpy.empty(count)
    with numpy.errstate(divide='ignore', invalid='ignore'):
        numpy.divide(taken, exponents, out=caught_up)
    numpy.subtract(1.0, caught_up, out=caught_up)
    short = numpy.flatnonzero(exponents < 1e-2)
    if len(short):
        e = exponents[short]
        caught_up[short] = e * (0.5 - e * (1.0 / 6 - e * (1.0 / 24 - e / 120)))
    # The inflow b = (1 - a) y_(i-1) + (y_i - y_(i-1)) * caught_up, built in
    # `taken`; the first value's predecessor is itself.
    taken[0] *= y[0]
    caught_up[0] = 0.0
    taken[1:] *= y[:-1]
    changes = numpy.empty(count)
    changes[0] = 0.0
    numpy.subtract(y[1:], y[:-1], out=changes[1:])
    caught_up *= changes
    taken += caught_up
    del caught_up
    numpy.cumsum(exponents, out=exponents)
    averages = _solve_recurrence(exponents, taken, changes)
    # The weight gathered, the same recurrence for a series of ones, is
    # 1 - W exp(-rate (x - x0)); the debiasing divides by it.
    gathered = changes
    numpy.subtract(exponents, exponents[0], out=gathered)
    numpy.subtract(math.log(weight), gathered, out=gathered)
    numpy.expm1(gathered, out=gathered)
    numpy.negative(gathered, out=gathered)
    averages[1:] /= gathered[1:]
    averages[0] = y[0]
    return averages


def _solve_recurrence(cumulative, inflow, scratch):
    """s_i = exp(-e_i) s_(i-1) + b_i with s_(-1) = 0, given the cumulative
    sums E of e; solved in `inflow`, with `scratch` as room. Within a block,
    s_i = exp(-E_i) (s_start + sum_j b_j exp(E_j)) with E counted from the
    block's start; a block ends before exp(E) outgrows a float."""
    count = len(inflow)
    state = 0.0
    start = 0
    while start < count:
        base = cumulative[start - 1] if start else 0.0
        end = int(numpy.searchsorted(cumulative, base + SMOOTHING_BLOCK_EXPONENT, side='right'))
        if end <= start:
            # One step longer than a block: nothing of the old state is left.
            step = cumulative[start] - base
            inflow[start] += math.exp(-step) * state
            state = inflow[start]
            start += 1
            continue
        growth = scratch[start:end]
        numpy.subtract(cumulative[start:end], base, out=growth)
        numpy.exp(growth, out=growth)
        block = inflow[start:end]
        block *= growth
        numpy.cumsum(block, out=block)
        block += state
        block /= growth
        state = block[-1]
        start = end
    return inflow


def count_weighted_average(y, weight):
    """The dashboards' own debiased moving average, by number of points;
    what smooth() improves on (kept for comparison)."""
    y = numpy.asarray(y, dtype=numpy.float64)
    result = numpy.empty_like(y)
    last, count = 0.0, 0
    for index, value in enumerate(y):
        if not numpy.isfinite(value):
            result[index] = value
            continue
        count += 1
        last = last * weight + (1 - weight) * value
        result[index] = last / (1 - weight ** count)
    return result


# Reduction.

def reduce_points(x, y, max_points, ascending=None):
    """The indices of the points to draw when a series has more than
    max_points: the x range is cut into max_points // 4 buckets of equal
    width, and each bucket keeps its first, lowest, highest and last point,
    so that no spike disappears and the line still runs through the data
    in order. Indices ascend; all of them when the series is small.
    ascending: True when the caller knows x rises (None: look)."""
    count = len(y)
    if count <= max_points:
        return numpy.arange(count)
    x = numpy.asarray(x, dtype=numpy.float64)
    y = numpy.asarray(y, dtype=numpy.float64)
    starts = _bucket_starts(x, max(1, max_points // 4), ascending)
    kept = numpy.empty((len(starts), 4), dtype=numpy.int64)
    kept[:, 0] = starts
    kept[:, 3] = numpy.append(starts[1:], count) - 1
    # The lowest and highest of each bucket in one pass over the series,
    # NaN left out; a column of a table is read in place, a row apart.
    extremes = runlog.bucket_extremes(y, numpy.ascontiguousarray(starts, dtype=numpy.int64))
    kept[:, 1:3] = numpy.frombuffer(extremes, dtype=numpy.int64).reshape(-1, 2)
    return numpy.unique(kept)


def _bucket_starts(x, bucket_count, ascending=None):
    """Where each bucket begins. Consecutive points whose x falls in the
    same bucket make one group; for x in ascending order (the usual case)
    the edges are found by bisection, without touching every point."""
    if ascending is None:
        ascending = bool(numpy.all(x[1:] >= x[:-1]))  # False where x has NaN
    low, high = (x[0], x[-1]) if ascending else (x.min(), x.max())
    width = (high - low) / bucket_count
    if not (numpy.isfinite(width) and width > 0):
        return _even_starts(len(x), bucket_count)
    if ascending:
        edges = low + width * numpy.arange(bucket_count)
        return numpy.unique(numpy.searchsorted(x, edges, side='left'))
    buckets = x - low
    buckets /= width
    numpy.floor(buckets, out=buckets)
    numpy.clip(buckets, 0, bucket_count - 1, out=buckets)
    changes = numpy.flatnonzero(buckets[1:] != buckets[:-1]) + 1
    return numpy.append(0, changes)


def _even_starts(count, bucket_count):
    """Buckets of equal numbers of points, for x without a usable range (all
    equal, or not finite)."""
    return numpy.arange(0, count, max(1, -(-count // bucket_count)))


class RunTables(object):
    """One run as the figure and the summary use it: its name, and its
    training and test tables without the rows a resumed run replaced (test
    None when the run has none), so that in each the iterations rise from
    row to row; with the clock of a run joined from several logs made to
    count on."""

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
        """(kind, table) for the tables the run has: 'train', then 'test'."""
        found = [('train', self.train)]
        if self.test is not None:
            found.append(('test', self.test))
        return found

    def x(self, table, x_axis):
        return x_values(table, x_axis, self.offsets)
