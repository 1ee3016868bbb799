"""The numbers behind the curves: smoothing that does not depend on
how densely a run logged, the reduction of huge series that keeps every
spike, the rows a resumed run replaces and the clock of joined runs."""
from __future__ import division

import math

import numpy
import pandas
import pytest

from log import curves, reader, runlog
from log.curves import reduction, smoothing


def count_weighted_average(y, weight):
    """The dashboards' own debiased moving average, by number of points:
    what curves.smooth improves on, for comparison."""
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


def smooth_by_hand(x, y, weight, span):
    """The distance-weighted average written out point by point: the
    exponential filter of the straight lines between the points (of a
    curve that reaches the later point early where they are far apart), from a
    zero state that has seen the first value for one unit, divided by the
    weight it gathered."""
    unit = span / curves.SMOOTHING_POINTS_PER_SPAN
    rate = -math.log(weight) / unit
    state, gathered, result = 0.0, 0.0, []
    previous_x, previous_y = x[0] - unit, y[0]
    ramp = smoothing.SMOOTHING_RAMP_LENGTHS
    for index, (x_value, y_value) in enumerate(zip(x, y)):
        step = x_value - previous_x
        exponent = rate * step
        # A step of over `ramp` smoothing lengths: the line reaches the later
        # value within that many and stays there.
        held = exponent - ramp if index and exponent > ramp else 0.0
        kept = math.exp(-(exponent - held))
        # Of a step of no length nothing is taken in.
        caught_up = 1 - (1 - kept) / (exponent - held) if step else 0.0
        state = kept * state + (1 - kept) * previous_y + (y_value - previous_y) * caught_up
        state = math.exp(-held) * state + (1 - math.exp(-held)) * y_value
        kept = math.exp(-exponent)
        gathered = kept * gathered + (1 - kept)
        result.append(state / gathered)
        previous_x, previous_y = x_value, y_value
    return numpy.array(result)


def loss_curve(iterations):
    """A smooth training loss: a fast fall, a slow one and a ripple."""
    return 2.0 * numpy.exp(-iterations / 2000.0) + 0.5 + 0.1 * numpy.sin(iterations / 300.0)


@pytest.mark.parametrize('weight', [0.6, 0.9, 0.99, 0.999])
def test_smoothing_does_not_depend_on_how_often_a_run_logged(weight):
    # One run, logged every 10 and every 100 iterations.
    dense_x = numpy.arange(0, 20001, 10.0)
    sparse_x = dense_x[::10]
    dense = curves.smooth(dense_x, loss_curve(dense_x), weight, span=20000.0)
    sparse = curves.smooth(sparse_x, loss_curve(sparse_x), weight, span=20000.0)
    assert numpy.max(numpy.abs(sparse / dense[::10] - 1)) < 0.01
    # The dashboards' average by number of points fails this by far: the
    # test can tell the two apart.
    by_count_dense = count_weighted_average(loss_curve(dense_x), weight)
    by_count_sparse = count_weighted_average(loss_curve(sparse_x), weight)
    assert numpy.max(numpy.abs(by_count_sparse / by_count_dense[::10] - 1)) > 0.05


@pytest.mark.parametrize('weight', [0.5, 0.9, 0.999, 1e-6])
def test_smoothing_matches_the_average_written_out(weight):
    # Uneven steps, a repeated x and, for the smallest weight, decays far
    # beyond what one block of the vectorised solution holds.
    random = numpy.random.RandomState(7)
    x = numpy.cumsum(random.choice([0.0, 1.0, 3.0, 40.0], size=3000))
    x[0] = 0.0
    y = 1.0 + random.standard_normal(len(x))
    expected = smooth_by_hand(x, y, weight, x[-1])
    assert numpy.allclose(curves.smooth(x, y, weight, x[-1]), expected, rtol=1e-8, atol=1e-12)


def test_smoothing_of_constant_non_finite_and_unsmoothed_series():
    x = numpy.arange(6.0)
    constant = numpy.full(6, 0.25)
    assert curves.smooth(x, constant, 0.9, 5.0) is constant
    noisy = numpy.array([1.0, 3.0, 2.0, 5.0, 4.0, 6.0])
    assert curves.smooth(x, noisy, 0.0, 5.0) is noisy
    # Non-finite values stay in place and the others are smoothed as if
    # those points were not there.
    gappy = noisy.copy()
    gappy[[2, 4]] = [numpy.nan, numpy.inf]
    smoothed = curves.smooth(x, gappy, 0.9, 5.0)
    assert numpy.isnan(smoothed[2]) and smoothed[4] == numpy.inf
    without = curves.smooth(x[[0, 1, 3, 5]], noisy[[0, 1, 3, 5]], 0.9, 5.0)
    assert numpy.allclose(smoothed[[0, 1, 3, 5]], without)
    # The debiased average starts at the first value.
    assert smoothed[0] == noisy[0]


def buckets_of(x, max_points):
    """Each bucket's slice, for x in ascending order."""
    count = max_points // 4
    low, width = x[0], (x[-1] - x[0]) / count
    bucket = numpy.clip(numpy.floor((x - low) / width), 0, count - 1)
    return [numpy.flatnonzero(bucket == index) for index in range(count)]


@pytest.mark.parametrize('shape', ['noise', 'spikes', 'gaps'])
def test_reduction_keeps_first_lowest_highest_and_last_of_each_bucket(shape):
    random = numpy.random.RandomState(3)
    x = numpy.sort(random.uniform(0, 1000, 50000))
    y = random.standard_normal(len(x))
    if shape == 'spikes':
        y[[17, 20000, 49990]] = [40.0, -35.0, 60.0]
    if shape == 'gaps':
        y[random.choice(len(y), 5000, replace=False)] = numpy.nan
        y[:300] = numpy.nan  # a bucket's first points missing
    kept = curves.reduce_points(x, y, 400)
    assert len(kept) <= 400
    assert numpy.all(numpy.diff(kept) > 0)
    for members in buckets_of(x, 400):
        values = y[members]
        expected = {members[0], members[-1]}
        if numpy.isfinite(values).any():
            expected |= {members[numpy.nanargmin(values)], members[numpy.nanargmax(values)]}
        assert expected <= set(kept)


def test_reduction_of_small_series_and_of_x_that_falls_back():
    assert list(curves.reduce_points(numpy.arange(5.0), numpy.arange(5.0), 8)) == list(range(5))
    # Joined runs whose clock starts again: every point of a spike still
    # lands in what is kept.
    x = numpy.concatenate([numpy.linspace(0, 100, 20000), numpy.linspace(0, 100, 20000)])
    y = numpy.zeros(len(x))
    y[25000] = 9.0
    kept = curves.reduce_points(x, y, 400)
    assert 25000 in kept and 0 in kept and len(x) - 1 in kept
    assert len(kept) <= 2 * 400
    # x all the same: buckets of equal counts.
    kept = curves.reduce_points(numpy.zeros(1000), y[:1000] + numpy.arange(1000.0), 40)
    assert len(kept) <= 40 and kept[0] == 0 and kept[-1] == 999


@pytest.mark.parametrize('rising', [True, False])
def test_the_reduction_keeps_each_buckets_first_lowest_highest_and_last_once_in_order(rising):
    random = numpy.random.RandomState(3)
    x = numpy.cumsum(random.uniform(0, 1, 20000)) if rising else random.uniform(0, 100, 20000)
    y = numpy.round(random.standard_normal(len(x)), 1)
    y[random.choice(len(y), 2000, replace=False)] = numpy.nan
    kept = curves.reduce_points(x, y, 400, True if rising else None)
    starts = reduction._bucket_starts(x, 100, True if rising else None)
    expected = set()
    for start, end in zip(starts, numpy.append(starts[1:], len(x))):
        numbers = start + numpy.flatnonzero(~numpy.isnan(y[start:end]))
        expected |= set([start, end - 1])
        if len(numbers):
            expected |= set([numbers[numpy.argmin(y[numbers])], numbers[numpy.argmax(y[numbers])]])
    assert list(kept) == sorted(expected)


@pytest.mark.parametrize('seed', range(6))
def test_bucket_extremes_of_values_side_by_side_equal_those_of_values_apart(seed):
    # Values side by side take the two passes of whole registers, values a
    # row apart the one pass of each item: every bucket length, where the
    # extremes lie in the last items a register leaves, ties, infinities,
    # buckets of NaN alone and of NaN with an infinity.
    random = numpy.random.RandomState(seed)
    y = numpy.round(random.standard_normal(3000), 1)
    y[random.choice(len(y), 300, replace=False)] = numpy.nan
    y[random.choice(len(y), 20, replace=False)] = numpy.inf
    y[random.choice(len(y), 20, replace=False)] = -numpy.inf
    y[100:110] = numpy.nan
    y[200:205] = [numpy.nan, numpy.inf, numpy.nan, numpy.inf, numpy.nan]
    y[300:303] = -numpy.inf
    starts = numpy.unique(numpy.concatenate([
        [0, 100, 110, 200, 205, 300, 303], random.choice(len(y), 400, replace=False)])).astype(numpy.int64)
    apart = numpy.column_stack([y, y])[:, 0]
    expected = numpy.frombuffer(runlog.bucket_extremes(apart, starts), dtype=numpy.int64)
    # Side by side, and a byte off the alignment of doubles.
    unaligned = numpy.frombuffer(b'\0' + y.tobytes(), dtype=numpy.float64, offset=1)
    for values in (y, unaligned):
        assert list(numpy.frombuffer(runlog.bucket_extremes(values, starts), dtype=numpy.int64)) == \
            list(expected)
    # The first lowest and highest of the numbers (numpy's nanargmin takes
    # a NaN for an infinity).
    ends = numpy.append(starts[1:], len(y))
    for bucket, (start, end) in enumerate(zip(starts, ends)):
        numbers = start + numpy.flatnonzero(~numpy.isnan(y[start:end]))
        wanted = [start, start] if len(numbers) == 0 else [numbers[numpy.argmin(y[numbers])],
                                                           numbers[numpy.argmax(y[numbers])]]
        assert list(expected[2 * bucket:2 * bucket + 2]) == wanted


def test_bucket_extremes_match_numpy_and_refuse_starts_outside_the_values():
    random = numpy.random.RandomState(5)
    y = numpy.round(random.standard_normal(5000), 1)  # rounded: many equal values
    y[random.choice(len(y), 500, replace=False)] = numpy.nan
    y[[10, 2000]] = [numpy.inf, -numpy.inf]
    y[3000:3400] = numpy.nan  # a bucket of NaN only
    starts = numpy.array([0, 1, 7, 1999, 2000, 3000, 3400, 4999], dtype=numpy.int64)
    # Python 2 hands the bytes back 4 bytes off alignment; numpy copes.
    pairs = numpy.frombuffer(runlog.bucket_extremes(y, starts), dtype=numpy.int64)
    ends = numpy.append(starts[1:], len(y))
    expected = []
    for start, end in zip(starts, ends):
        values = y[start:end]
        if numpy.isnan(values).all():
            expected += [start, start]
        else:
            expected += [start + numpy.nanargmin(values), start + numpy.nanargmax(values)]
    assert list(pairs) == expected
    assert runlog.bucket_extremes(y[:0], starts[:0]) == b''
    for values, bad_starts, error in [
            (y, numpy.array([0, 5, 5], dtype=numpy.int64), 'bucket starts must rise'),
            (y, numpy.array([3, 1], dtype=numpy.int64), 'bucket starts must rise'),
            (y, numpy.array([-1, 4], dtype=numpy.int64), 'bucket starts must rise'),
            (y, numpy.array([0, len(y)], dtype=numpy.int64), 'bucket starts must rise'),
            (y[:0], numpy.array([0], dtype=numpy.int64), 'bucket starts must rise'),
            (y, numpy.array([0, 1, 2], dtype=numpy.int32), 'starts must hold int64'),
            (b'\0' * 16, starts[:1], 'values must be one dimension of float64'),
            (y.astype(numpy.float32), starts[:1], 'values must be one dimension of float64'),
            (y.astype('>f8'), starts[:1], 'values must be one dimension of float64'),
            (y.reshape(-1, 2), starts[:1], 'values must be one dimension of float64'),
    ]:
        with pytest.raises(ValueError, match=error):
            runlog.bucket_extremes(values, bad_starts)
    with pytest.raises(TypeError):
        runlog.bucket_extremes(y, [0, 1])
    # A column of a table of rows: its items lie a row apart, either way.
    rows = numpy.column_stack([y, -y, y])
    for column, values in [(rows[:, 1], -y), (rows[::-1, 2], y[::-1])]:
        assert (runlog.bucket_extremes(column, starts) ==
                runlog.bucket_extremes(numpy.ascontiguousarray(values), starts))


def table(iterations, seconds=None, **outputs):
    columns = [('NumIters', iterations)]
    columns.append(('Seconds', seconds if seconds is not None else numpy.arange(len(iterations))))
    columns.append(('LearningRate', numpy.full(len(iterations), 0.01)))
    columns += sorted(outputs.items())
    return pandas.DataFrame(dict((name, numpy.asarray(values, dtype=float))
                                 for name, values in columns),
                            columns=[name for name, values in columns])


@pytest.mark.parametrize('iterations, kept', [
    # a run resumed from the snapshot at 150: the newer rows win
    ([0, 100, 200, 300, 150, 250, 350], [0, 100, 150, 250, 350]),
    # resumed exactly at a logged iteration
    ([0, 100, 200, 100, 200], [0, 100, 200]),
    # resumed twice, the second time before the first resume
    ([0, 10, 20, 30, 15, 25, 5, 35], [0, 5, 35]),
    # a row without an iteration goes
    ([0, float('nan'), 20], [0, 20]),
])
def test_resumed_rows_replace_the_older_ones(iterations, kept):
    result = reader.drop_superseded(table(iterations, loss=numpy.arange(len(iterations))))
    assert list(result['NumIters']) == kept
    # The rows kept are whole rows: their loss came with them.
    positions = [iterations.index(value) if value not in iterations[iterations.index(value) + 1:]
                 else len(iterations) - 1 - iterations[::-1].index(value) for value in kept]
    assert list(result['loss']) == positions


def test_a_table_in_order_is_kept_as_it_is():
    ordered = table([0, 100, 200], loss=[3, 2, 1])
    assert reader.drop_superseded(ordered) is ordered


def test_time_of_a_run_joined_from_two_logs_counts_on():
    # The second log's clock starts again at iteration 300, in both tables.
    train = table([0, 100, 200, 300, 400], seconds=[1, 11, 21, 2, 12], loss=[5, 4, 3, 2, 1])
    test = table([0, 200, 300, 400], seconds=[0.5, 20.5, 1.5, 11.5], accuracy=[0, 1, 2, 3])
    run = curves.RunCurves('joined', train, test)
    assert list(run.x(train, 'seconds')) == [1, 11, 21, 23, 33]
    assert list(run.x(test, 'seconds')) == [0.5, 20.5, 22.5, 32.5]
    assert numpy.allclose(run.x(train, 'hours'), numpy.array([1, 11, 21, 23, 33]) / 3600.0)
    assert list(run.x(test, 'iters')) == [0, 200, 300, 400]


@pytest.mark.parametrize('columns, losses, metrics, accuracy, loss', [
    (['loss'], ['loss'], [], None, 'loss'),
    (['accuracy', 'loss'], ['loss'], ['accuracy'], 'accuracy', 'loss'),
    (['accuracy', 'accuracy_f', 'loss_c', 'loss_f'], ['loss_c', 'loss_f'],
     ['accuracy', 'accuracy_f'], 'accuracy', 'loss_c'),
    (['accuracy@1', 'accuracy@5', 'loss/loss'], ['loss/loss'], ['accuracy@1', 'accuracy@5'],
     'accuracy@1', 'loss/loss'),
    (['accuracy_test', 'Loss'], ['Loss'], ['accuracy_test'], 'accuracy_test', 'Loss'),
    # A name with 'loss' in it is no loss by that alone: top-1 of head loss3.
    (['loss3/loss3', 'loss3/top-1'], ['loss3/loss3'], ['loss3/top-1'], None, 'loss3/loss3'),
])
def test_columns_are_found_by_name(columns, losses, metrics, accuracy, loss):
    frame = table([0, 1], **dict((name, [0, 1]) for name in columns))
    assert curves.loss_columns(frame) == losses
    assert curves.metric_columns(frame) == metrics
    assert curves.accuracy_column(frame) == accuracy
    assert curves.main_loss_column(frame) == loss


# The series of a run and the choice of --metric.

def test_series_are_in_the_order_of_the_log_and_test_tables_are_evaluation():
    run = curves.RunCurves('heads', table([0, 10], **{'loss1/loss1': [2, 1], 'loss3/loss3': [2, 1]}),
                           table([0, 10], **{'loss3/top-1': [0.1, 0.2], 'loss1/top-1': [0.1, 0.3]}))
    found = [(series.table, series.column, series.described.phase)
             for series in curves.series_of(run)]
    assert found == [('train', 'loss1/loss1', 'training'), ('train', 'loss3/loss3', 'training'),
                     ('test', 'loss1/top-1', 'evaluation'), ('test', 'loss3/top-1', 'evaluation')]


@pytest.mark.parametrize('patterns, chosen', [
    ([], ['loss', 'val_loss', 'loss1/top-1', 'loss3/top-1']),
    (['loss3/*'], ['loss3/top-1']),
    (['loss'], ['loss', 'val_loss']),
    (['val_*', '*/top-1'], ['val_loss', 'loss1/top-1', 'loss3/top-1']),
])
def test_metric_patterns_choose_by_column_or_by_metric(patterns, chosen):
    run = curves.RunCurves('r', table([0, 10], loss=[2, 1], val_loss=[2, 1]),
                           table([0, 10], **{'loss3/top-1': [0.1, 0.2], 'loss1/top-1': [0.1, 0.3]}))
    assert [series.column for series in curves.choose(curves.series_of(run), patterns)] == chosen


def test_metric_patterns_that_match_nothing_are_named():
    run = curves.RunCurves('r', table([0, 10], loss=[2, 1]))
    with pytest.raises(curves.UnknownMetric) as caught:
        curves.choose(curves.series_of(run), ['loss', 'acc*', 'top5'])
    assert str(caught.value) == "no series matches --metric 'acc*', 'top5'"


NAN = float('nan')


@pytest.mark.parametrize('values, expected', [
    ([3.0, -1.0, 2.0], (-1.0, 3.0)),
    ([NAN, 3.0, NAN, -1.0], (-1.0, 3.0)),
    ([float('inf'), 3.0, float('-inf'), -1.0], (-1.0, 3.0)),
    ([NAN, float('inf'), 2.0], (2.0, 2.0)),
    ([NAN, NAN], (NAN, NAN)),
    ([float('inf'), float('-inf')], (NAN, NAN)),
])
def test_the_finite_range_leaves_nan_and_infinities_out(values, expected):
    from log.curves.columns import finite_range
    low, high = finite_range(numpy.array(values))
    if math.isnan(expected[0]):
        assert math.isnan(low) and math.isnan(high)
    else:
        assert (low, high) == expected
