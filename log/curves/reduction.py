"""The reduction of a huge series before it is drawn: buckets along x that
keep each bucket's first, lowest and highest and last point, so that no
spike disappears."""
from __future__ import absolute_import, division, print_function

import numpy

from log import runlog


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
    extremes = numpy.frombuffer(
        runlog.bucket_extremes(y, numpy.ascontiguousarray(starts, dtype=numpy.int64)),
        dtype=numpy.int64).reshape(-1, 2)
    # In each bucket first <= lowest, highest <= last, and the last is before
    # the next bucket's first: with each bucket's lowest and highest put in
    # order, the indices never fall.
    numpy.minimum(extremes[:, 0], extremes[:, 1], out=kept[:, 1])
    numpy.maximum(extremes[:, 0], extremes[:, 1], out=kept[:, 2])
    return _distinct_of_rising(kept.ravel())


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
        return _distinct_of_rising(numpy.searchsorted(x, edges, side='left'))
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


def _distinct_of_rising(values):
    """The distinct values of values that never fall, in order: what
    numpy.unique gives of them, without its sort."""
    if len(values) < 2:
        return values
    keep = numpy.empty(len(values), dtype=bool)
    keep[0] = True
    numpy.not_equal(values[1:], values[:-1], out=keep[1:])
    return values[keep]
