"""The run-log reader: console logs and parsed logs read whole, the converter's
CSV format written byte for byte, and bad input."""
from __future__ import absolute_import, division, print_function

import math
import os
import struct

import numpy
import pytest

from log import cli, runlog, runs

from support.console_logs import (PARSED_RUNS, RAW_RUNS, console_log, line, parsed_log_path, raw_log_path,
                          read_bytes, short_run, solving, net_test_block, train_block,
                          training_console_log, write_bytes)

FIRST_COLUMNS = ['NumIters', 'Seconds', 'LearningRate']


def rows(frame):
    return [list(row) for row in frame.itertuples(index=False)]


def same(left, right):
    """Rows equal, NaN equal to NaN."""
    assert len(left) == len(right), (left, right)
    for left_row, right_row in zip(left, right):
        assert len(left_row) == len(right_row), (left_row, right_row)
        for a, b in zip(left_row, right_row):
            assert (math.isnan(a) and math.isnan(b)) or a == b, (left_row, right_row)
    return True


# The real console logs and the files their converter made.

@pytest.mark.parametrize('run', RAW_RUNS)
def test_parse_writes_the_converters_files_byte_for_byte(run, tmpdir, capsys):
    status = cli.main(['parse', raw_log_path(run), '--out-dir', str(tmpdir)])
    out, err = capsys.readouterr()
    written = [str(tmpdir.join(run + '.log.train')), str(tmpdir.join(run + '.log.test'))]
    assert (status, out.splitlines(), err) == (0, written, '')
    for path, table in zip(written, ['train', 'test']):
        assert read_bytes(path) == read_bytes(raw_log_path(run) + '.' + table)
    # Nothing else is left in the directory: no temporary file.
    assert sorted(os.listdir(str(tmpdir))) == sorted(os.path.basename(path) for path in written)


@pytest.mark.parametrize('run, train_shape, test_shape, outputs', [
    ('resumed-tiny', (10, 5), (2, 5), ['accuracy', 'loss']),
    ('four-outputs-midnight', (300, 7), (101, 7), ['accuracy', 'accuracy_f', 'loss_c', 'loss_f']),
    ('one-train-output', (2308, 4), (33, 6), ['loss/loss']),
])
def test_raw_log_tables(run, train_shape, test_shape, outputs):
    read = runs.read(raw_log_path(run))
    assert (read.name, read.path, read.test_path) == (run, raw_log_path(run), None)
    assert (read.train.shape, read.test.shape) == (train_shape, test_shape)
    assert list(read.train.columns) == FIRST_COLUMNS + outputs
    assert all(dtype == numpy.float64 for dtype in read.train.dtypes)
    assert all(dtype == numpy.float64 for dtype in read.test.dtypes)


def test_midnight_counts_forward():
    # The run passes midnight between these two rows: 23:59:58.6 and
    # 00:00:00.6 of the next day are two seconds apart.
    train = runs.read(raw_log_path('four-outputs-midnight')).train
    seconds = train['Seconds'].values
    assert (numpy.diff(seconds) > 0).all()
    assert seconds[-1] == 761.117509


@pytest.mark.parametrize('run, train_rows, test_rows, train_outputs, test_outputs', [
    ('mnist-lenet', 50, 6, ['loss'], ['accuracy', 'loss']),
    ('mnist-allcnn-sgd', 500, 1001, ['accuracy', 'loss'], ['accuracy', 'loss']),
    ('cnn-resume-tiny', 10, 2, ['accuracy', 'loss'], ['accuracy', 'loss']),
    # 220 and 23 lines of rows, 20 and 2 of them commented out.
    ('cnn-concat-commented', 200, 21, ['accuracy', 'loss'], ['accuracy', 'loss']),
    ('cnn-renamed-accuracy', 100, 11, ['accuracy_train', 'loss'], ['accuracy_test', 'loss']),
])
def test_real_parsed_logs(run, train_rows, test_rows, train_outputs, test_outputs):
    read = runs.read(parsed_log_path(run))
    assert (read.name, read.test_path) == (run, parsed_log_path(run, 'test'))
    assert list(read.train.columns) == FIRST_COLUMNS + train_outputs
    assert list(read.test.columns) == FIRST_COLUMNS + test_outputs
    assert (len(read.train), len(read.test)) == (train_rows, test_rows)
    # Iterations come from NumIters, whatever the number of columns: the
    # first row of each file, as written in it.
    for frame, table in [(read.train, 'train'), (read.test, 'test')]:
        first_row = [line for line in read_bytes(parsed_log_path(run, table)).splitlines()[1:]
                     if not line.startswith(b'#')][0]
        assert frame['NumIters'].iloc[0] == float(first_row.split(b',')[0])
        assert frame.values.dtype == numpy.float64


def test_commented_rows_are_skipped_and_seconds_fall_back_where_runs_were_joined():
    train = runs.read(parsed_log_path('cnn-concat-commented')).train
    seconds = train['Seconds'].values
    assert train['NumIters'].iloc[0] == 100.0  # the commented row 0.0 is gone
    assert (numpy.diff(seconds) < 0).sum() >= 1


def test_test_log_given_separately(tmpdir):
    test_log = write_bytes(tmpdir.join('other-name.csv'), read_bytes(parsed_log_path('mnist-lenet', 'test')))
    read = runs.read(parsed_log_path('mnist-lenet'), test_log)
    assert read.test_path == test_log
    assert len(read.test) == 6
    # Without a test log beside it, a training log has no test table.
    alone = write_bytes(tmpdir.join('alone.log.train'), read_bytes(parsed_log_path('mnist-lenet')))
    assert runs.read(alone).test is None


@pytest.mark.parametrize('path, name', [
    ('a/four-outputs-midnight.log', 'four-outputs-midnight'),
    ('mnist-lenet.log.train', 'mnist-lenet'),
    ('run.test', 'run'),
    ('run.2017.log', 'run.2017'),
    ('caffe.INFO', 'caffe.INFO'),
])
def test_run_name(path, name):
    assert runs.run_name(path) == name


# Layouts of console logs that the real ones lack.

def read_console(tmpdir, *lines):
    return runs.read(write_bytes(tmpdir.join('run.log'), console_log(*lines)))


def test_new_iteration_form_no_test_phase_and_weighted_part_ignored(tmpdir):
    read = read_console(
        tmpdir,
        solving('0101 10:00:00.000000'),
        train_block('0101 10:00:01.500000', 0, [('loss', '2.5')], lr='0.01', new_form=True),
        train_block('0101 10:00:03.250000', 100, [('loss', '1.25')], lr='0.001', new_form=True))
    assert read.test is None
    assert list(read.train.columns) == FIRST_COLUMNS + ['loss']
    assert rows(read.train) == [[0.0, 1.5, 0.01, 2.5], [100.0, 3.25, 0.01, 1.25]]


def test_no_learning_rate_lines(tmpdir):
    read = read_console(
        tmpdir,
        solving('0101 10:00:00.000000'),
        train_block('0101 10:00:01.000000', 0, [('loss', '2')]),
        train_block('0101 10:00:02.000000', 10, [('loss', '1')]),
        train_block('0101 10:00:03.000000', 20, [('loss', '0.5')]))
    assert same(rows(read.train), [[0.0, 1.0, float('nan'), 2.0], [10.0, 2.0, float('nan'), 1.0],
                                   [20.0, 3.0, float('nan'), 0.5]])


def test_learning_rate_lags_and_early_rows_take_the_first(tmpdir):
    read = read_console(
        tmpdir,
        solving('0101 10:00:00.000000'),
        net_test_block('0101 10:00:00.500000', 0, [('accuracy', '0.1')]),
        train_block('0101 10:00:01.000000', 0, [('loss', '2')], lr='0.1'),
        train_block('0101 10:00:02.000000', 10, [('loss', '1')], lr='0.01'),
        net_test_block('0101 10:00:02.500000', 20, [('accuracy', '0.5')]),
        train_block('0101 10:00:03.000000', 20, [('loss', '0.5')], lr='0.001'))
    assert rows(read.train) == [[0.0, 1.0, 0.1, 2.0], [10.0, 2.0, 0.1, 1.0], [20.0, 3.0, 0.01, 0.5]]
    assert rows(read.test) == [[0.0, 0.5, 0.1, 0.1], [20.0, 2.5, 0.01, 0.5]]


def test_several_test_nets_make_one_row_per_test_pass(tmpdir):
    read = read_console(
        tmpdir,
        solving('0101 10:00:00.000000'),
        net_test_block('0101 10:00:01.000000', 0, [('accuracy', '0.1'), ('loss', '3')]),
        net_test_block('0101 10:00:02.000000', 0, [('accuracy', '0.2'), ('loss', '4')], net=1),
        train_block('0101 10:00:03.000000', 0, [('loss', '2')], lr='0.1'),
        net_test_block('0101 10:00:04.000000', 100, [('accuracy', '0.5'), ('loss', '1')]),
        net_test_block('0101 10:00:05.000000', 100, [('accuracy', '0.6'), ('loss', '2')], net=1),
        # Killed while testing the second net: no row.
        net_test_block('0101 10:00:06.000000', 200, [('accuracy', '0.7'), ('loss', '0.5')]),
        net_test_block('0101 10:00:07.000000', 200, [('accuracy', '0.8')], net=1))
    assert list(read.test.columns) == FIRST_COLUMNS + ['accuracy', 'loss', 'accuracy#1', 'loss#1']
    assert rows(read.test) == [[0.0, 1.0, 0.1, 0.1, 3.0, 0.2, 4.0], [100.0, 4.0, 0.1, 0.5, 1.0, 0.6, 2.0]]


@pytest.mark.parametrize('start, later, seconds', [
    # Midnight, the end of a month, the new year; 28 February to 1 March
    # with and without a 29th seen; a line of the day before, from another
    # thread, printed after midnight does not count a year on.
    ('0525 23:59:59.000000', '0526 00:00:01.000000', 2.0),
    ('0531 23:00:00.000000', '0601 01:00:00.000000', 7200.0),
    ('1231 23:59:30.000000', '0101 00:00:30.500000', 60.5),
    ('0228 12:00:00.000000', '0301 12:00:00.000000', 86400.0),
    ('0229 12:00:00.000000', '0301 12:00:00.000000', 86400.0),
    ('0101 12:00:00.000000', '0102 11:59:59.999999', 86399.999999),
    ('0102 00:00:00.500000', '0101 23:59:59.900000', -0.6),
])
def test_yearless_timestamps_count_forward(tmpdir, start, later, seconds):
    read = read_console(
        tmpdir,
        solving(start),
        train_block(later, 0, [('loss', '1')], lr='0.1'))
    assert rows(read.train) == [[0.0, seconds, 0.1, 1.0]]


def test_year_rollover_over_a_long_run(tmpdir):
    # Three days from 30 December to 2 January: each row a day later.
    stamps = ['1230 08:00:00.000000', '1231 08:00:00.000000', '0101 08:00:00.000000',
              '0102 08:00:00.000000']
    blocks = [train_block(stamp, 10 * index, [('loss', '1')], lr='0.1') for index, stamp in enumerate(stamps)]
    read = read_console(tmpdir, solving('1230 07:00:00.000000'), *blocks)
    assert list(read.train['Seconds']) == [3600.0, 3600.0 + 86400, 3600.0 + 2 * 86400, 3600.0 + 3 * 86400]


def test_interleaved_threads_killed_run_and_cut_off_last_line(tmpdir):
    read = read_console(
        tmpdir,
        line('0101 09:59:00.000000', 'Opened lmdb examples/train_lmdb', thread=99),
        solving('0101 10:00:00.000000'),
        line('0101 10:00:01.000000', 'Iteration 0, loss = 3'),
        line('0101 10:00:01.000000', '    Train net output #0: accuracy = 0.25'),
        # The prefetch thread and the solver's own other messages inside
        # a block; a line from another thread that looks like an output.
        line('0101 10:00:01.100000', 'Data layer prefetch queue empty', source='blocking_queue.cpp:50'),
        line('0101 10:00:01.200000', '    Train net output #1: loss = 77', thread=99),
        'a line of a multi-line message\n',
        line('0101 10:00:01.300000', '    Train net output #1: loss = 1.5 (* 1 = 1.5 loss)'),
        line('0101 10:00:01.400000', 'Iteration 0, lr = 0.5', source='sgd_solver.cpp:106'),
        train_block('0101 10:00:02.000000', 10, [('accuracy', '0.5'), ('loss', '1')]),
        # Killed in the middle of the next block; the last line is cut off.
        line('0101 10:00:03.000000', 'Iteration 20, loss = 3'),
        line('0101 10:00:03.000000', '    Train net output #0: accuracy = 0.75'),
        line('0101 10:00:03.000000', '    Train net output #1: loss = 0.2')[:-9])
    assert rows(read.train) == [[0.0, 1.0, 0.5, 0.25, 1.5], [10.0, 2.0, 0.5, 0.5, 1.0]]


def test_rows_come_from_the_output_lines_and_the_last_summary_makes_none(tmpdir):
    read = read_console(
        tmpdir,
        solving('0101 10:00:00.000000'),
        line('0101 10:00:01.000000', 'Iteration 0, loss = 0.303145'),
        line('0101 10:00:01.000000', '    Train net output #0: loss/loss = 0.303144 (* 1 = 0.303144 loss)'),
        line('0101 10:00:01.000000', 'Iteration 0, lr = 1e-05'),
        line('0101 10:00:02.000000', 'Snapshotting to binary proto file x_iter_10.caffemodel'),
        line('0101 10:00:03.000000', 'Iteration 10, loss = 0.2'),
        line('0101 10:00:03.000000', 'Optimization Done.'))
    assert rows(read.train) == [[0.0, 1.0, 1e-05, 0.303144]]


def test_a_second_run_in_one_log_starts_its_own_clock(tmpdir):
    read = read_console(
        tmpdir,
        solving('0101 10:00:00.000000'),
        train_block('0101 10:00:05.000000', 0, [('loss', '2')], lr='0.1'),
        train_block('0101 10:00:06.000000', 10, [('loss', '1')], lr='0.1'),
        # Resumed from the snapshot at 10, by another process.
        solving('0101 11:00:00.000000', thread=777),
        line('0101 11:00:02.000000', 'Iteration 10, loss = 1', thread=777),
        line('0101 11:00:02.000000', '    Train net output #0: loss = 0.9', thread=777))
    assert rows(read.train) == [[0.0, 5.0, 0.1, 2.0], [10.0, 6.0, 0.1, 1.0], [10.0, 2.0, 0.1, 0.9]]


def test_outputs_that_change_make_a_table_of_all_columns(tmpdir):
    read = read_console(
        tmpdir,
        solving('0101 10:00:00.000000'),
        train_block('0101 10:00:01.000000', 0, [('loss', '2')], lr='0.1'),
        train_block('0101 10:00:02.000000', 10, [('accuracy', '0.5'), ('loss', '1')], lr='0.1'),
        train_block('0101 10:00:03.000000', 20, [('accuracy', '0.75'), ('loss', '0.5')], lr='0.1'))
    assert list(read.train.columns) == FIRST_COLUMNS + ['loss', 'accuracy']
    assert same(rows(read.train), [[0.0, 1.0, 0.1, 2.0, float('nan')], [10.0, 2.0, 0.1, 1.0, 0.5],
                                   [20.0, 3.0, 0.1, 0.5, 0.75]])


# Parsed logs in the shapes people have.

@pytest.mark.parametrize('text, columns, expected', [
    # Columns in another order, an extra column, LF line ends.
    (b'Seconds,NumIters,loss,LearningRate,extra\n1.5,100,0.25,0.01,7\n',
     ['Seconds', 'NumIters', 'loss', 'LearningRate', 'extra'], [[1.5, 100.0, 0.25, 0.01, 7.0]]),
    # Comments, blank lines, CRLF, spaces, an empty cell, no line end at the end.
    (b'# made by hand\r\n\r\nNumIters,Seconds,LearningRate,loss\r\n#0,0,0,0\r\n  \r\n'
     b'0.0, 1.0 ,1e-06,\r\n10,2,1e-06,nan',
     FIRST_COLUMNS + ['loss'], [[0.0, 1.0, 1e-06, float('nan')], [10.0, 2.0, 1e-06, float('nan')]]),
    # Two runs joined by hand: the second header starts a segment.
    (b'NumIters,Seconds,LearningRate,loss\n0,1,0.1,2\n100,2,0.1,1\nNumIters,Seconds,LearningRate,loss\n'
     b'100,0.5,0.1,0.9\n',
     FIRST_COLUMNS + ['loss'], [[0.0, 1.0, 0.1, 2.0], [100.0, 2.0, 0.1, 1.0], [100.0, 0.5, 0.1, 0.9]]),
    # A segment with other columns: one table of all of them.
    (b'NumIters,loss\n0,2\nNumIters,accuracy,loss\n10,0.5,1\n',
     ['NumIters', 'loss', 'accuracy'], [[0.0, 2.0, float('nan')], [10.0, 1.0, 0.5]]),
    # Quoted names, a byte order mark.
    (b'\xef\xbb\xbf"NumIters","loss"\n5,+1.5\n', ['NumIters', 'loss'], [[5.0, 1.5]]),
])
def test_parsed_log_layouts(tmpdir, text, columns, expected):
    read = runs.read(write_bytes(tmpdir.join('made.log.train'), text))
    assert list(read.train.columns) == columns
    assert same(rows(read.train), expected)


def test_kind_is_read_from_content_not_name(tmpdir):
    console = write_bytes(tmpdir.join('looks-parsed.train'), read_bytes(raw_log_path('resumed-tiny')))
    parsed = write_bytes(tmpdir.join('looks-raw.log'), read_bytes(parsed_log_path('mnist-lenet')))
    assert runs.read(console).train.shape == (10, 5)
    assert runs.read(parsed).train.shape == (50, 4)


# Bad input: one RunLogError naming the file and, where there is one, the line.

BAD_INPUTS = [
    ('empty', b'', 'empty file'),
    ('binary', b'NumIters\x00\x01\x02\xff' * 50, 'binary data'),
    ('neither kind', b'just some notes\nabout a run\n', 'neither a console log'),
    ('console, no row', console_log(solving('0101 10:00:00.000000')), 'no training row'),
    ('parsed, no row', b'NumIters,Seconds,LearningRate,loss\r\n# 0,1,2,3\r\n', 'no training row'),
    ('not a number', b'NumIters,loss\n0,1\n\n10,abc\n', ":4: not a number: 'abc'"),
    # The message quotes the field, which need not be UTF-8.
    ('not a number, not text', b'NumIters,loss\n0,\xaa\xbb\n', ':2: not a number: '),
    ('too few fields', b'NumIters,loss\n0\n', ':2: 1 fields, the header has 2'),
    ('too many fields', b'NumIters,loss\n0,1,2\n', ':2: more fields than the 2 of the header'),
]


@pytest.mark.parametrize('case, data, message', BAD_INPUTS, ids=[case[0] for case in BAD_INPUTS])
def test_bad_input_gives_one_error_naming_the_file(tmpdir, case, data, message):
    path = write_bytes(tmpdir.join('bad.log'), data)
    with pytest.raises(runs.RunLogError) as caught:
        runs.read(path)
    assert str(caught.value).startswith(path + ':')
    assert message in str(caught.value)
    assert isinstance(caught.value, ValueError)


@pytest.mark.parametrize('make, message', [
    (lambda tmpdir: str(tmpdir.join('missing.log')), 'no such file'),
    (lambda tmpdir: str(tmpdir), 'is a directory'),
    (lambda tmpdir: str(tmpdir.mkdir('run.log.test').dirpath('run.log.train')), None),
])
def test_missing_files_and_directories(tmpdir, make, message):
    path = make(tmpdir)
    if message is None:
        # A training log whose paired test log is a directory.
        write_bytes(path, read_bytes(parsed_log_path('mnist-lenet')))
        path, message = path, 'run.log.test: is a directory'
    with pytest.raises(runs.RunLogError) as caught:
        runs.read(path)
    assert message in str(caught.value)


def test_a_pipe_is_refused_in_one_line_for_every_way_of_reading(tmpdir):
    # What a scan takes from a pipe is gone for the next one; a pipe fed by
    # `cat log |` must not end in "Illegal seek" nor be drawn half read.
    fifo = str(tmpdir.join('pipe.log'))
    os.mkfifo(fifo)
    # Opened at both ends here, so that opening it does not wait for a writer.
    keep_open = os.open(fifo, os.O_RDWR)
    try:
        os.write(keep_open, b'NumIters,loss\n0,1\n')
        with pytest.raises(runs.RunLogError) as caught:
            runs.read(fifo)
        assert str(caught.value) == (fifo + ': a pipe, which cannot be read again nor followed; '
                                     'save the log to a file and give its name')
        with pytest.raises(runs.RunLogError):
            runs.Follower(fifo).poll()
    finally:
        os.close(keep_open)


def test_long_lines_are_skipped_in_console_logs_and_refused_in_parsed_logs(tmpdir):
    long_line = b'x' * (3 << 20) + b'\n'
    log = read_bytes(raw_log_path('resumed-tiny'))
    console = write_bytes(tmpdir.join('long.log'), log[:5000] + long_line + log[5000:])
    assert runs.read(console).train.shape == (10, 5)
    parsed = write_bytes(tmpdir.join('long.log.train'), b'NumIters,loss\n0,1\n' + long_line)
    with pytest.raises(runs.RunLogError, match=r'long\.log\.train:3: line longer than 1 MiB'):
        runs.read(parsed)


# Numbers written as Python writes a float.

SPECIAL_FLOATS = [0.0, -0.0, 1.0, 9000.0, 0.092571, 20171.41957, 1e-06, 1e-05, 0.0001, 1e-09, 1e16,
                  1234567890123456.0, 12345678901234567.0, 1.5e300, 5e-324, 1.7976931348623157e308,
                  0.1 + 0.2, 2.0 ** 53, float('inf'), float('-inf'), float('nan'), -1.25e-7]


def written_floats(tmpdir, values):
    path = str(tmpdir.join('floats.csv'))
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        runlog.write_csv(fd, ['x'], struct.pack('<%dd' % len(values), *values))
    finally:
        os.close(fd)
    return read_bytes(path).split(b'\r\n')[1:-1]


def test_floats_are_written_as_python_repr(tmpdir):
    random = numpy.random.RandomState(8)
    # Doubles of every exponent from their bits, and short decimals.
    bits = random.randint(0, 2 ** 62, size=3000, dtype=numpy.int64).view(numpy.float64)
    decimals = [round(value, places) for value, places in
                zip(random.uniform(-1e5, 1e5, size=2000), random.randint(0, 9, size=2000))]
    values = SPECIAL_FLOATS + [float(value) for value in numpy.concatenate([bits, -bits, decimals])]
    written = written_floats(tmpdir, values)
    assert written == [repr(value).encode('ascii') for value in values]


# Each column of the tables side by side in memory: every later pass over a
# column (its range, its held rows, its reduction to buckets) reads it so.

def columns_side_by_side(table):
    return all(table[column].values.flags['C_CONTIGUOUS'] for column in table.columns)


def outputs_that_change():
    return console_log(
        solving('0101 10:00:00.000000'),
        train_block('0101 10:00:01.000000', 0, [('loss', '2')], lr='0.1'),
        train_block('0101 10:00:02.000000', 10, [('accuracy', '0.5'), ('loss', '1')], lr='0.1'),
        net_test_block('0101 10:00:02.500000', 10, [('accuracy', '0.4')]),
        train_block('0101 10:00:03.000000', 20, [('accuracy', '0.75'), ('loss', '0.5')], lr='0.1'),
        net_test_block('0101 10:00:03.500000', 20, [('accuracy', '0.6')]))


def resumed_twice():
    lines = (short_run(1, 5, ['loss'], ['accuracy']) +
             short_run(2, 4, ['accuracy', 'loss'], ['accuracy', 'loss'], first=500) +
             short_run(3, 2, ['accuracy', 'loss'], ['accuracy', 'loss'], first=200))
    return console_log(*lines)


@pytest.mark.parametrize('name, text, keep_superseded', [
    ('run.log', lambda: training_console_log(iterations=400), True),
    ('run.log', outputs_that_change, True),
    ('run.log', resumed_twice, False),
    ('run.log.train', lambda: b'NumIters,Seconds,LearningRate,loss\n0,1,0.1,2\n10,2,0.1,1\n20,3,0.1,0.5\n',
     True),
])
def test_the_tables_read_keep_each_column_side_by_side(tmpdir, name, text, keep_superseded):
    read = runs.read(write_bytes(tmpdir.join(name), text()), keep_superseded=keep_superseded)
    assert len(read.train.index) >= 3
    assert columns_side_by_side(read.train)
    assert read.test is None or columns_side_by_side(read.test)


def test_a_large_table_is_laid_out_by_columns_value_for_value(tmpdir):
    # Large enough (23 MB of values) to be laid out by several threads, with
    # the rows' pages given back as they are copied; a row count that no
    # block of rows divides. Every value tells its row and column.
    row_count, outputs = 70001, 40
    values = numpy.arange(row_count * (outputs + 1), dtype=numpy.float64).reshape(row_count, -1)
    names = ['NumIters'] + ['out%d' % index for index in range(outputs)]
    path = str(tmpdir.join('wide.log.train'))
    with open(path, 'w') as stream:
        stream.write(','.join(names) + '\n')
        numpy.savetxt(stream, values, fmt='%d', delimiter=',')
    read = runs.read(path)
    assert list(read.train.columns) == names
    assert columns_side_by_side(read.train)
    for index, name in enumerate(names):
        assert numpy.array_equal(read.train[name].values, values[:, index]), name
