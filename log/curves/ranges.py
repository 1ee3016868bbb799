"""The y range that shows a series: the bulk of its points, without an
opening spike (the first points of a run far above all the rest, as a loss
of 80 at iteration 0 that flattens a curve which then stays below 3)."""
from __future__ import absolute_import, division, print_function

import collections

import numpy

from log.curves.columns import finite_range

# How far above the rest the first points must all lie to be a spike: this
# many times the spread of the rest above its highest point...
SPIKE_SPREADS = 3.0
# ... where the spread is never taken as less than this share of that
# highest point, so that a flat rest does not make a tiny bump a spike.
SPIKE_LEAST_SPREAD = 0.1
# A series of fewer points has no spike: its first points are a good part
# of it. A spike is at most a tenth of the points, and at most this many.
SPIKE_FEWEST_POINTS = 5
SPIKE_MOST_POINTS = 1000


class Bulk(collections.namedtuple('Bulk', 'left_out low high')):
    """The range of a series' points but its opening spike: `left_out` the
    number of first points of the spike (0 without one), `low` and `high`
    the lowest and highest finite value of the others (NaN without any)."""

    __slots__ = ()


def bulk(values):
    """The Bulk of a series of values, NaN and infinities left out; the
    points after the spike are looked at once (two passes), the few that
    may make the spike more."""
    values = numpy.asarray(values, dtype=numpy.float64)
    count = len(values)
    if count < SPIKE_FEWEST_POINTS:
        low, high = finite_range(values) if count else (numpy.nan, numpy.nan)
        return Bulk(0, low, high)
    candidates = max(1, min(count // 10, SPIKE_MOST_POINTS))
    head = values[:candidates + 1]
    head = numpy.where(numpy.isfinite(head), head, numpy.nan)
    tail_low, tail_high = finite_range(values[candidates + 1:]) if count > candidates + 1 \
        else (numpy.nan, numpy.nan)
    # The rest after the first k points, for k = 1 .. candidates: what of the
    # head follows them, and the tail.
    rest_high = numpy.fmax(numpy.fmax.accumulate(head[::-1])[::-1][1:], tail_high)
    rest_low = numpy.fmin(numpy.fmin.accumulate(head[::-1])[::-1][1:], tail_low)
    lowest_first = numpy.fmin.accumulate(head[:-1])
    spread = numpy.fmax(rest_high - rest_low, SPIKE_LEAST_SPREAD * numpy.abs(rest_high))
    with numpy.errstate(invalid='ignore'):
        spikes = numpy.flatnonzero(lowest_first > rest_high + SPIKE_SPREADS * spread)
    if len(spikes) == 0:
        low, high = numpy.fmin(head[0], rest_low[0]), numpy.fmax(head[0], rest_high[0])
        return Bulk(0, low, high)
    left_out = int(spikes[-1]) + 1
    return Bulk(left_out, rest_low[left_out - 1], rest_high[left_out - 1])


class PanelRange(collections.namedtuple('PanelRange', 'low high spike_top')):
    """The y range of a panel's series together: `low` and `high` of their
    bulks (NaN when no series has a finite point), and `spike_top` the
    highest point of the opening spikes left out of it, None when no
    spike reaches above `high`."""

    __slots__ = ()


def panel_range(series, cut_spikes=True):
    """The PanelRange of a panel's series (numpy arrays), their opening
    spikes left out when cut_spikes, every finite point counted when not."""
    low, high, spike_top = numpy.inf, -numpy.inf, -numpy.inf
    for values in series:
        part = bulk(values) if cut_spikes else Bulk(0, *finite_range(values))
        if part.low == part.low:  # not NaN: there is a finite value
            low, high = min(low, part.low), max(high, part.high)
        if part.left_out:
            spike_top = max(spike_top, numpy.nanmax(values[:part.left_out]))
    if not low <= high:
        return PanelRange(numpy.nan, numpy.nan, None)
    return PanelRange(low, high, spike_top if spike_top > high else None)
