"""Smoothing of series that hold values near the largest float: a spike of
1e300 weighs on the average as any one point does and fades, it does not
overflow into infinities for the rest of the curve, and no floating-point
warning reaches the user."""
from __future__ import division

import decimal
import math
import os
import warnings

import numpy
import pytest

from log import curves
from support.plot_support import run_command

NAN = float('nan')
INF = float('inf')
HUGE = 1.7e308  # near the largest float: any sum of two of these overflows


def is_finite(value):
    return not (math.isnan(value) or math.isinf(value))


def filtered_by_hand(x, y, weight, span):
    """curves.smooth() written out point by point in decimals of sixty
    digits, where nothing overflows: the exponential filter of the straight
    lines between the finite points, from a zero state that has seen the
    first value for one unit, divided by the weight it gathered; a step
    back along x counts as no distance. The other points keep their value."""
    result = list(y)
    kept = [(index, decimal.Decimal(x[index]), decimal.Decimal(y[index]))
            for index in range(len(y)) if is_finite(x[index]) and is_finite(y[index])]
    if not kept or min(value for _, _, value in kept) == max(value for _, _, value in kept):
        return result
    with decimal.localcontext() as context:
        context.prec = 60
        weight = decimal.Decimal(weight)
        rate = -weight.ln() * curves.SMOOTHING_POINTS_PER_SPAN / decimal.Decimal(span)
        first, previous_x, previous_y = kept[0]
        state = (1 - weight) * previous_y
        distance = decimal.Decimal(0)
        result[first] = float(previous_y)
        for index, x_value, y_value in kept[1:]:
            step = max(x_value - previous_x, 0) * rate
            distance += step
            if step:
                decay = (-step).exp()
                state = (decay * state + (1 - decay) * previous_y
                         + (y_value - previous_y) * (1 - (1 - decay) / step))
            gathered = 1 - weight * (-distance).exp()
            result[index] = float(state / gathered)
            previous_x, previous_y = x_value, y_value
    return result


def quietly_smoothed(x, y, weight, span):
    """curves.smooth() with every floating-point warning an error."""
    with warnings.catch_warnings():
        warnings.simplefilter('error')
        with numpy.errstate(over='raise', invalid='raise', divide='raise'):
            return curves.smooth(numpy.array(x, dtype=float), numpy.array(y, dtype=float),
                                 weight, span)


def spiky(count, spikes, base=lambda index: 1.0 + 0.5 * math.sin(index / 7.0)):
    """count values of a gentle curve with spikes {index: value}."""
    return [spikes.get(index, base(index)) for index in range(count)]


# (x, y, weight, span): spans chosen so that each step decays the average
# by a factor between e and e^100, so that a spike has faded by the end.
SERIES = {
    'spike between twos': (range(15), [2, 2, 1e300] + [3] * 12, 0.5, 7.0),
    'gaps and infinities': (range(20), [NAN, INF, -0.0, 1e308, -INF, NAN] + [2.5] * 14, 0.5, 7.0),
    'largest floats of both signs': (range(16), [HUGE, -HUGE, HUGE] + [1.0] * 13, 0.5, 7.0),
    'all huge': (range(6), [1e300, 2e300, 3e300, 2e300, 1e308, 1e300], 0.5, 40.0),
    'spike first': (range(16), [-1e300] + [0.25] * 15, 0.5, 7.0),
    'spike last': (range(6), [1.0, 2.0, 1.0, 2.0, 1.0, 1e305], 0.9, 60.0),
    'tiny values around a spike': (range(14), [1e-10, 3e-10, 2e-10, 1e300] + [2e-10] * 10,
                                   0.5, 7.0),
    'spike among steps back and repeats': ([0, 1, 1, 0.5, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12],
                                           [1, 2, 3, 1e300, 4, 5, 6] + [5] * 9, 0.5, 7.0),
    'many blocks': (range(3000), spiky(3000, {700: 1e300, 1500: HUGE, 1501: -HUGE, 2200: 1e200}),
                    0.5, 700.0),
    'gentle smoothing of a long series': (range(3000), spiky(3000, {100: 1e302, 2900: HUGE}),
                                          0.9, 19000.0),
}


@pytest.mark.parametrize('name', sorted(SERIES))
def test_a_huge_value_weighs_as_one_point_and_fades(name):
    x, y, weight, span = SERIES[name]
    x = [float(value) for value in x]
    y = [float(value) for value in y]
    expected = filtered_by_hand(x, y, weight, span)
    # The rounding of a weighted sum is relative to the sum of its terms'
    # sizes: the same filter of the values' magnitudes.
    sizes = filtered_by_hand(x, [abs(value) for value in y], weight, span)
    smoothed = quietly_smoothed(x, y, weight, span)
    for index, (got, want, size) in enumerate(zip(smoothed, expected, sizes)):
        if not is_finite(want):
            assert repr(float(got)) == repr(want), (index, got, want)
        else:
            assert abs(got - want) <= 1e-9 * size, (index, got, want)


@pytest.mark.parametrize('name', ['spike between twos', 'gaps and infinities',
                                  'largest floats of both signs', 'spike first'])
def test_after_a_spike_the_curve_comes_back_to_the_later_points(name):
    x, y, weight, span = SERIES[name]
    smoothed = quietly_smoothed(x, y, weight, span)
    assert numpy.isfinite(smoothed[-3:]).all()
    assert numpy.allclose(smoothed[-3:], y[-1], rtol=1e-12, atol=0)


def test_the_value_at_a_spike_is_huge_and_at_an_infinity_infinite():
    smoothed = quietly_smoothed(range(6), [1.0, 1.0, 1e300, INF, -INF, 1.0], 0.5, 7.0)
    assert 1e297 < smoothed[2] < 1e300
    assert (smoothed[3], smoothed[4]) == (INF, -INF)


@pytest.mark.parametrize('command', [['plot', '--no-show'], ['summary']])
def test_the_commands_smooth_a_huge_loss_without_warnings(tmpdir, command):
    log = str(tmpdir.join('spike.log.train'))
    with open(log, 'w') as log_file:
        log_file.write('NumIters,Seconds,LearningRate,loss\n')
        for row, loss in enumerate([2, 2, 1e300] + [3] * 97):
            log_file.write('%d,%d,0.1,%r\n' % (row, row + 1, float(loss)))
    # W = 0.3 decays the average by exp(1200) over the x span: the spike,
    # near the start, has faded by the end.
    status, out, err = run_command([command[0], log, '--smooth', '0.3'] + command[1:],
                                   cwd=str(tmpdir))
    assert (status, err) == (0, '')
    # The last training loss, smoothed.
    assert out.splitlines()[-1].split()[-2] == '3'
    if command[0] == 'plot':
        assert os.path.getsize(log + '.png') > 0
