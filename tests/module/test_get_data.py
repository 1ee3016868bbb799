"""get_train_data and get_test_data: the rows they sample, the numbers they
return, how they fail, and what they make of real training logs."""
from __future__ import absolute_import, division, print_function

import collections
import operator

import numpy
import pandas
import pytest
from numpy.testing import assert_allclose, assert_array_equal

import log.curvedeck as curvedeck
from support.reader_fakes import FakePandas
from support import (PY3, MissingFileError, Namespace, failure, parse_error, real_log,
                     write_log)

TRAIN_HEADER = 'NumIters,Seconds,LearningRate,loss\n'
TEST_HEADER = 'NumIters,Seconds,LearningRate,accuracy,loss\n'
TRAIN_ROWS = 25
TEST_ROWS = 7


def sample_train_line(k):
    return '%d,%.1f,0.01,%.2f\n' % (100 * k, 0.5 * k, 3.0 - 0.1 * k)


def sample_test_line(k):
    return '%d,%.1f,0.001,%.2f,%.2f\n' % (1000 * k, 2.0 * k, 0.5 + 0.05 * k, 2.0 - 0.2 * k)


def sample_train_values(rows):
    """iters and loss of the given frame rows (row r is sample line r)."""
    return [100 * (r - 1) for r in rows], [round(3.0 - 0.1 * (r - 1), 2) for r in rows]


def sample_test_values(rows):
    return ([1000 * (r - 1) for r in rows], [round(0.5 + 0.05 * (r - 1), 2) for r in rows],
            [round(2.0 - 0.2 * (r - 1), 2) for r in rows])


@pytest.fixture
def small_train_log(tmpdir):
    return write_log(tmpdir, 'run.train',
                     TRAIN_HEADER + ''.join(sample_train_line(k) for k in range(TRAIN_ROWS)))


@pytest.fixture
def small_test_log(tmpdir):
    return write_log(tmpdir, 'run.test',
                     TEST_HEADER + ''.join(sample_test_line(k) for k in range(TEST_ROWS)))


def assert_numeric_arrays(arrays):
    for array in arrays:
        assert isinstance(array, numpy.ndarray)
        assert array.dtype.kind in 'iuf'


# The readers, the log fixture each reads and the values of its sample rows.
TRAIN = ('get_train_data', 'small_train_log', sample_train_values)
TEST = ('get_test_data', 'small_test_log', sample_test_values)


@pytest.mark.parametrize('reader, scale, rows', [
    (TRAIN, 1, range(1, 26)),
    (TRAIN, None, range(1, 26)),
    (TRAIN, 10, [1, 11, 21]),
    (TRAIN, 12, [1, 13, 25]),
    (TRAIN, 24, [1, 25]),
    (TRAIN, 25, [1]),
    (TRAIN, 1000, [1]),
    (TRAIN, -2, [1]),
    (TRAIN, -30, [1]),
    (TEST, 1, range(1, 8)),
    (TEST, None, range(1, 8)),
    (TEST, 3, [1, 4, 7]),
    (TEST, 7, [1]),
    (TEST, -3, [1]),
], ids=lambda value: value[0] if isinstance(value, tuple) else None)
def test_every_scale_th_row_from_row_1(request, reader, scale, rows):
    function, log_fixture, sample_values = reader
    result = getattr(curvedeck, function)(request.getfixturevalue(log_fixture), scale)
    expected = sample_values(rows)
    assert type(result) is tuple and len(result) == len(expected)
    assert_numeric_arrays(result)
    assert_array_equal(result[0], expected[0])
    assert result[0].dtype.kind == 'i'
    for array, values in zip(result[1:], expected[1:]):
        assert_allclose(array, values)


def test_header_only_logs_give_empty_arrays(tmpdir):
    train = curvedeck.get_train_data(write_log(tmpdir, 'empty.train', TRAIN_HEADER), 1)
    test = curvedeck.get_test_data(write_log(tmpdir, 'empty.test', TEST_HEADER), 3)
    expected = pandas.to_numeric(numpy.array([], dtype=object))
    for array in train + test:
        assert len(array) == 0 and array.dtype == expected.dtype
    assert (len(train), len(test)) == (2, 3)


def test_first_line_is_dropped_even_when_it_is_a_sample(tmpdir):
    path = write_log(tmpdir, 'headless.train', ''.join(sample_train_line(k) for k in range(3)))
    iters, loss = curvedeck.get_train_data(path, 1)
    assert_array_equal(iters, [100, 200])
    assert_allclose(loss, [2.9, 2.8])


@pytest.mark.parametrize('function, log_fixture, line', [
    ('get_train_data', 'small_train_log', 7),
    ('get_test_data', 'small_test_log', 13),
])
def test_scale_minus_one_takes_row_1_then_the_header_row(function, log_fixture, line, request,
                                                         module_globals):
    path = request.getfixturevalue(log_fixture)
    error, entries = failure(getattr(curvedeck, function), path, -1)
    assert (type(error), str(error)) == (ValueError, parse_error('NumIters', 1))
    assert entries == [('log.curvedeck.' + function, line)]
    # What reaches to_numeric: row 1, then row 0 with the header's texts.
    module_globals.set('pd', Namespace(read_csv=pandas.read_csv, to_numeric=list))
    result = getattr(curvedeck, function)(path, -1)
    assert result[0] == ['0', 'NumIters']
    assert result[-1][1] == 'loss'


def word_in_field(header, line, field):
    fields = line.rstrip('\n').split(',')
    fields[field] = 'nan?'
    return header + ','.join(fields) + '\n'


@pytest.mark.parametrize('function, text, scale, error_type, message, line', [
    ('get_train_data', TRAIN_HEADER + sample_train_line(0), 0, ValueError,
     'slice step cannot be zero', 7),
    ('get_test_data', TEST_HEADER + sample_test_line(0), 0, ValueError,
     'slice step cannot be zero', 13),
    ('get_train_data', TRAIN_HEADER + sample_train_line(0), 1.5, TypeError,
     'slice indices must be integers or None or have an __index__ method', 7),
    ('get_test_data', TEST_HEADER + sample_test_line(0), '2', TypeError,
     'slice indices must be integers or None or have an __index__ method', 13),
    ('get_train_data', word_in_field(TRAIN_HEADER, sample_train_line(0), 0), 1, ValueError,
     ('nan?', 0), 7),
    ('get_train_data', word_in_field(TRAIN_HEADER, sample_train_line(0), 3), 1, ValueError,
     ('nan?', 0), 8),
    ('get_test_data', word_in_field(TEST_HEADER, sample_test_line(0), 0), 1, ValueError,
     ('nan?', 0), 13),
    ('get_test_data', word_in_field(TEST_HEADER, sample_test_line(0), 3), 1, ValueError,
     ('nan?', 0), 14),
    ('get_test_data', word_in_field(TEST_HEADER, sample_test_line(0), 4), 1, ValueError,
     ('nan?', 0), 15),
])
def test_failing_step_reports_its_line(tmpdir, function, text, scale, error_type, message, line):
    path = write_log(tmpdir, 'bad.log', text)
    if isinstance(message, tuple):
        message = parse_error(*message)
    error, entries = failure(getattr(curvedeck, function), path, scale)
    assert (type(error), str(error)) == (error_type, message)
    assert entries == [('log.curvedeck.' + function, line)]


@pytest.mark.parametrize('function, line', [('get_train_data', 6), ('get_test_data', 12)])
def test_unreadable_log_file_fails_in_read_csv(tmpdir, function, line):
    missing = str(tmpdir.join('missing.log'))
    error, entries = failure(getattr(curvedeck, function), missing, 1)
    assert type(error) is MissingFileError and missing in str(error)
    assert entries == [('log.curvedeck.' + function, line)]
    error, entries = failure(getattr(curvedeck, function), None, 1)
    assert (type(error), str(error)) == (
        ValueError, "Invalid file path or buffer object type: %r" % type(None))
    assert entries == [('log.curvedeck.' + function, line)]


@pytest.mark.parametrize('function, line', [('get_train_data', 6), ('get_test_data', 12)])
def test_pd_is_looked_up_in_the_module_then_in_builtins(small_train_log, function, line,
                                                        module_globals):
    module_globals.remove('pd')
    error, entries = failure(getattr(curvedeck, function), small_train_log, 1)
    assert (type(error), str(error)) == (NameError, "name 'pd' is not defined")
    assert entries == [('log.curvedeck.' + function, line)]
    stand_in = FakePandas()
    module_globals.set_builtin('pd', stand_in)
    getattr(curvedeck, function)(small_train_log, 1)
    assert stand_in.calls[0][:2] == ('read_csv', (small_train_log,))


def test_pd_is_looked_up_again_at_every_statement(module_globals):
    second = FakePandas()
    first = FakePandas()

    def read_csv_and_rebind(*args, **kwargs):
        module_globals.set('pd', second)
        return FakePandas.read_csv(first, *args, **kwargs)

    first.read_csv = read_csv_and_rebind
    module_globals.set('pd', first)
    curvedeck.get_test_data('run.test', 2)
    assert [call[0] for call in first.calls] == [
        'read_csv', 'column', 'subscript', 'column', 'subscript', 'column', 'subscript']
    assert [call[0] for call in second.calls] == ['to_numeric'] * 3


@pytest.mark.parametrize('function, columns', [
    ('get_train_data', ['iters', 'tm', 'lr', 'loss']),
    ('get_test_data', ['iters', 'tm', 'lr', 'accuracy', 'loss']),
])
def test_what_the_readers_ask_of_pandas(function, columns, module_globals):
    stand_in = FakePandas()
    module_globals.set('pd', stand_in)
    log_file, scale = object(), object()
    result = getattr(curvedeck, function)(log_file, scale)
    sampled = [column for column in columns if column in ('iters', 'accuracy', 'loss')]
    read_csv = stand_in.calls[0]
    assert read_csv[0] == 'read_csv' and read_csv[1][0] is log_file and len(read_csv[1]) == 1
    assert read_csv[2] == {'names': columns} and type(read_csv[2]['names']) is list
    expected = []
    for column in sampled:
        expected += [('column', column), ('subscript', column, slice(1, None, scale)),
                     ('to_numeric', (('sampled', column),), {})]
    assert stand_in.calls[1:] == expected
    assert all(key.step is scale for _, key in stand_in.subscripts())
    assert result == tuple(('numeric', ('sampled', column)) for column in sampled)
    # The names list is made anew for every call.
    getattr(curvedeck, function)(log_file, scale)
    second_read = [call for call in stand_in.calls if call[0] == 'read_csv'][1]
    assert second_read[2]['names'] is not read_csv[2]['names']


class Unsubscriptable(object):
    pass


def interpreter_error(operation):
    """The exception of operation(), as this interpreter raises it."""
    try:
        operation()
    except Exception as error:  # noqa: compared with the module's
        return type(error), str(error)
    raise AssertionError('no error')


@pytest.mark.parametrize('values, outcome', [
    (Unsubscriptable(), (TypeError, "'Unsubscriptable' object is not subscriptable")),
    (5, (TypeError, "'int' object is not subscriptable")),
    # Item access by position only: the slice is no position, in the words
    # of the interpreter's conversion to one.
    (collections.deque([1, 2, 3]), interpreter_error(lambda: operator.index(slice(1, None, 1)))),
    # A mapping is handed the slice itself (hashable from 3.12 on).
    ({}, interpreter_error(lambda: {}[slice(1, None, 1)]) if PY3 else
     (TypeError, 'unhashable type')),
])
@pytest.mark.parametrize('function, line', [('get_train_data', 7), ('get_test_data', 13)])
def test_sampled_array_subscript_rule(values, outcome, function, line, module_globals):
    stand_in = FakePandas(values_for=lambda column: values)
    module_globals.set('pd', stand_in)
    error, entries = failure(getattr(curvedeck, function), 'run.log', 1)
    assert (type(error), str(error)) == outcome
    assert entries == [('log.curvedeck.' + function, line)]


@pytest.mark.parametrize('function, missing, line', [
    ('get_train_data', 'read_csv', 6), ('get_test_data', 'read_csv', 12),
    ('get_train_data', 'to_numeric', 7), ('get_test_data', 'to_numeric', 13),
])
def test_attribute_missing_from_pd(function, missing, line, module_globals):
    stand_in = FakePandas()
    attributes = {'read_csv': stand_in.read_csv, 'to_numeric': stand_in.to_numeric}
    del attributes[missing]
    module_globals.set('pd', Namespace(**attributes))
    error, entries = failure(getattr(curvedeck, function), 'run.log', 1)
    assert (type(error), str(error)) == (
        AttributeError, "'Namespace' object has no attribute '%s'" % missing)
    assert entries == [('log.curvedeck.' + function, line)]
    # to_numeric is fetched before the frame is touched.
    assert [call[0] for call in stand_in.calls] == ([] if missing == 'read_csv' else ['read_csv'])


@pytest.mark.parametrize('function, columns, line', [
    ('get_train_data', ['iters', 'loss'], 8),
    ('get_test_data', ['iters', 'accuracy', 'loss'], 15),
    ('get_test_data', ['iters', 'accuracy'], 14),
])
def test_column_missing_from_the_frame(function, columns, line, module_globals):
    stand_in = FakePandas()
    present = columns[:-1]

    def values_for(column):
        if column not in present:
            raise KeyError(column)
        return [0, 1, 2]

    stand_in.values_for = values_for
    module_globals.set('pd', stand_in)
    error, entries = failure(getattr(curvedeck, function), 'run.log', 1)
    assert type(error) is KeyError and error.args == (columns[-1],)
    assert entries == [('log.curvedeck.' + function, line)]
    converted = [call[1] for call in stand_in.calls if call[0] == 'to_numeric']
    assert converted == [([1, 2],)] * len(present)


@pytest.mark.parametrize('function, line', [('get_train_data', 6), ('get_test_data', 12)])
def test_read_csv_that_cannot_be_called(function, line, module_globals):
    module_globals.set('pd', Namespace(read_csv=5))
    error, entries = failure(getattr(curvedeck, function), 'run.log', 1)
    assert (type(error), str(error)) == (TypeError, "'int' object is not callable")
    assert entries == [('log.curvedeck.' + function, line)]


# Real logs. A training log with four fields gives NumIters and loss. One
# with five fields (an accuracy column before loss) read with four names
# makes pandas take NumIters as the index: `iters` then holds the Seconds
# column and `loss` the loss column, and the iteration numbers are lost.

def log_lines(name):
    with open(real_log(name)) as log_file:
        return [line.rstrip('\r\n').split(',') for line in log_file]


def expected_train(name, scale):
    lines = log_lines(name)
    iters_field = 1 if len(lines[0]) == 5 else 0
    rows = lines[1::scale]
    return ([float(row[iters_field]) for row in rows], [float(row[-1]) for row in rows])


def expected_test(name, scale):
    rows = log_lines(name)[1::scale]
    return tuple([float(row[field]) for row in rows] for field in (0, 3, 4))


@pytest.mark.parametrize('function, name, scale, fields', [
    ('get_train_data', 'mnist-lenet.log.train', 10, 4),
    ('get_train_data', 'mnist-allcnn-sgd.log.train', 10, 5),
    ('get_train_data', 'cnn-resume-tiny.log.train', 1, 5),
    ('get_train_data', 'cnn-concat-commented.log.train', 7, 5),
    ('get_train_data', 'cnn-renamed-accuracy.log.train', 3, 5),
    ('get_test_data', 'mnist-lenet.log.test', 1, 5),
    ('get_test_data', 'mnist-allcnn-sgd.log.test', 10, 5),
    ('get_test_data', 'cnn-resume-tiny.log.test', 1, 5),
    ('get_test_data', 'cnn-concat-commented.log.test', 10, 5),
    ('get_test_data', 'cnn-renamed-accuracy.log.test', 2, 5),
])
def test_real_logs(function, name, scale, fields):
    assert len(log_lines(name)[0]) == fields
    result = getattr(curvedeck, function)(real_log(name), scale)
    assert_numeric_arrays(result)
    expected = (expected_train if function == 'get_train_data' else expected_test)(name, scale)
    assert len(result) == len(expected)
    for array, values in zip(result, expected):
        assert_allclose(array, values, rtol=1e-15)


def exactly(values):
    return assert_array_equal, values


def to_the_last_bit(values):
    # pandas 0.24's fast float parser may round the last bit otherwise.
    return lambda array, expected: assert_allclose(array, expected, rtol=1e-15), values


NAN = float('nan')


@pytest.mark.parametrize('function, name, scale, expected', [
    # A five-field training log gives Seconds (as iters) and loss.
    ('get_train_data', 'cnn-resume-tiny.log.train', 1, [
        to_the_last_bit([5.509917, 37.606309, 69.69551, 101.786332, 133.873016, 165.963477,
                         198.054914, 229.842902, 261.547024, 293.252024]),
        to_the_last_bit([0.019788, 0.015447, 0.0136299, 0.00795311, 0.0059394, 0.0161907,
                         0.00671685, 0.0171237, 0.0131678, 0.0253151])]),
    ('get_train_data', 'mnist-lenet.log.train', 10, [
        exactly([0.0, 1000.0, 2000.0, 3000.0, 4000.0]),
        to_the_last_bit([2.77249, 0.047798, 0.0190698, 0.0476424, 0.0695636])]),
    ('get_test_data', 'mnist-lenet.log.test', 2, [
        exactly([0.0, 2000.0, 4000.0]),
        to_the_last_bit([0.1264, 0.988201, 0.988601]),
        to_the_last_bit([2.7852, 0.0381798, 0.0367294])]),
    # A training log given to get_test_data: four fields for five names,
    # accuracy gets the loss column, loss is empty (NaN, a float array).
    ('get_test_data', 'mnist-lenet.log.train', 10, [
        exactly([0.0, 1000.0, 2000.0, 3000.0, 4000.0]),
        to_the_last_bit([2.77249, 0.047798, 0.0190698, 0.0476424, 0.0695636]),
        exactly([NAN] * 5)]),
], ids=['five-field-train', 'four-field-train', 'test', 'train-log-as-test-log'])
def test_the_numbers_of_real_logs(function, name, scale, expected):
    result = getattr(curvedeck, function)(real_log(name), scale)
    assert len(result) == len(expected)
    assert_numeric_arrays(result)
    for array, (check, values) in zip(result, expected):
        check(array, values)


@pytest.mark.parametrize('function, text, expected', [
    # Five fields read with four names: Seconds (as iters) and loss.
    ('get_train_data', TEST_HEADER + '9000.0,5.5,1e-09,0.99,0.02\n9100.0,37.6,1e-09,0.98,0.015\n',
     [[5.5, 37.6], [0.02, 0.015]]),
    # A '#' in the index column goes unnoticed.
    ('get_train_data', TEST_HEADER + '#0.0,6.0,1e-04,0.03,70.5\n100.0,6.5,1e-04,0.5,0.7\n',
     [[6.0, 6.5], [70.5, 0.7]]),
    # Four fields for five names: accuracy gets the loss column, loss is NaN.
    ('get_test_data', TRAIN_HEADER + '0,0.1,0.01,2.5\n100,0.2,0.01,1.5\n',
     [[0, 100], [2.5, 1.5], [NAN, NAN]]),
], ids=['five-fields-train', 'commented-index', 'four-fields-test'])
def test_fields_read_by_position(tmpdir, function, text, expected):
    # What the real logs above show, on logs written here (they run on any
    # clone, where the real logs are not beside the checkout).
    result = getattr(curvedeck, function)(write_log(tmpdir, 'run.log', text), 1)
    assert len(result) == len(expected)
    assert_numeric_arrays(result)
    for array, values in zip(result, expected):
        assert_array_equal(array, values)


def test_commented_rows_are_read_like_any_other():
    # pandas is given no comment character: the '#' lines are rows. In the
    # training log the '#' sits in the index column and goes unnoticed.
    iters, loss = curvedeck.get_train_data(real_log('cnn-concat-commented.log.train'), 100)
    assert_allclose(iters, [6.024398, 6.006753, 3581.125869], rtol=1e-15)
    assert_allclose(loss, [70.4595, 0.702522, 0.305531], rtol=1e-15)
    # In the test log it is part of NumIters, which to_numeric rejects.
    error, entries = failure(curvedeck.get_test_data, real_log('cnn-concat-commented.log.test'), 7)
    assert (type(error), str(error)) == (ValueError, parse_error('#21000.0', 3))
    assert entries == [('log.curvedeck.get_test_data', 13)]


def test_a_commented_row_of_a_test_log_is_a_word_in_iters(tmpdir):
    text = TEST_HEADER + '1000.0,1.0,0.01,0.5,1.0\n#2000.0,2.0,0.01,0.6,0.9\n'
    error, entries = failure(curvedeck.get_test_data, write_log(tmpdir, 'run.test', text), 1)
    assert (type(error), str(error)) == (ValueError, parse_error('#2000.0', 1))
    assert entries == [('log.curvedeck.get_test_data', 13)]


def test_numbers_whatever_array_pandas_gives_for_the_text_columns():
    # Read with names, the header is row 0, so every column holds text:
    # pandas 0.24 to 2 give an object array as its `values`, pandas 3 its own
    # string array, which is no NumPy array. The readers make the same calls
    # on either, and the numbers are those of the file.
    name = 'mnist-lenet.log.train'
    values = pandas.read_csv(real_log(name), names=['iters', 'tm', 'lr', 'loss'])['iters'].values
    if int(pandas.__version__.split('.')[0]) >= 3:
        assert not isinstance(values, numpy.ndarray)
    else:
        assert isinstance(values, numpy.ndarray) and values.dtype == object
    iters, loss = curvedeck.get_train_data(real_log(name), 1)
    assert_numeric_arrays([iters, loss])
    expected_iters, expected_loss = expected_train(name, 1)
    assert_array_equal(iters, expected_iters)
    # pandas 0.24's fast float parser may round the last bit otherwise.
    assert_allclose(loss, expected_loss, rtol=1e-15)
