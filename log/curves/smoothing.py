"""Smoothing that does not depend on how often a run logged: a debiased
exponential moving average whose weight decays with the distance along x."""
from __future__ import absolute_import, division, print_function

import math
import sys

import numpy

# Smoothing measures distance in units of this fraction of the x span, so
# that W means about what it means to a dashboard showing 1000 points.
SMOOTHING_POINTS_PER_SPAN = 1000
# The largest exponent a block of the smoothing lets its weights reach
# before it starts a new block (exp(709) is the largest float).
SMOOTHING_BLOCK_EXPONENT = 500.0
# The largest magnitude the values may have for the sums of a block to stay
# below the largest float: a block's terms, weighted by up to
# exp(SMOOTHING_BLOCK_EXPONENT), add up to at most that weight times the
# largest value (the shares of a step telescope), with room for rounding.
# Bigger values are scaled down by a power of two first, which is exact.
SMOOTHING_SAFE_MAGNITUDE = sys.float_info.max / (4 * math.exp(SMOOTHING_BLOCK_EXPONENT))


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
    do not move the average. A huge finite value, up to the largest float,
    weighs as any one point does: the average is huge there and fades
    after it, without overflowing."""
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
    low, high = ys.min(), ys.max()
    if low == high:
        return y
    smoothed = _smooth_finite(xs, ys, rate, weight, low, high)
    if finite.all():
        return smoothed
    result = y.copy()
    result[finite] = smoothed
    return result


def _smooth_finite(x, y, rate, weight, low, high):
    """smooth() on finite values from low to high: the recurrence
    s_i = a_i s_(i-1) + b_i of the exponential filter of the piecewise
    linear curve through the points, solved in closed form. Big series
    allocate few arrays and work in place: fresh memory costs page faults
    that outweigh the arithmetic."""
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
    # The inflow b = (1 - a - caught_up) y_(i-1) + caught_up y_i, built in
    # `taken`: the shares of the step's two ends, together 1 - a, so that b
    # stays within the values' range where y_i - y_(i-1) would overflow.
    # The first value's predecessor is itself.
    caught_up[0] = 0.0
    taken -= caught_up
    taken[0] *= y[0]
    taken[1:] *= y[:-1]
    caught_up *= y
    taken += caught_up
    del caught_up
    scale_exponent = 0
    if max(-low, high) > SMOOTHING_SAFE_MAGNITUDE:
        scale_exponent = math.frexp(max(-low, high) / SMOOTHING_SAFE_MAGNITUDE)[1]
        taken *= math.ldexp(1.0, -scale_exponent)
    scratch = numpy.empty(count)
    numpy.cumsum(exponents, out=exponents)
    averages = _solve_recurrence(exponents, taken, scratch)
    # The weight gathered, the same recurrence for a series of ones, is
    # 1 - W exp(-rate (x - x0)); the debiasing divides by it.
    gathered = scratch
    numpy.subtract(exponents, exponents[0], out=gathered)
    numpy.subtract(math.log(weight), gathered, out=gathered)
    numpy.expm1(gathered, out=gathered)
    numpy.negative(gathered, out=gathered)
    averages[1:] /= gathered[1:]
    if scale_exponent:
        # Each average lies between the values (its weights are shares of
        # them): held there against rounding, it is scaled back exactly.
        numpy.clip(averages, math.ldexp(low, -scale_exponent),
                   math.ldexp(high, -scale_exponent), out=averages)
        averages *= math.ldexp(1.0, scale_exponent)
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
