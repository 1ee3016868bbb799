"""Logs that no training run writes, read by the run-log reader: a table's
column named twice, iterations that are no finite number, numbers no double
holds. Each is one RunLogError naming the file and the line, never a table
that numpy or pandas trips over later, never a row dropped without a word;
the same line whether one thread or several read a long log."""
from __future__ import absolute_import, division, print_function

import math
import os

import pytest

from log import runlog, runs

from support import runs_fuzzing
from support.console_logs import console_log, line, net_test_block, solving, train_block, write_bytes

STAMP = '0101 10:00:01.000000'
HEADER = b'NumIters,Seconds,LearningRate,loss\n'


def read_error(path):
    with pytest.raises(runs.RunLogError) as caught:
        runs.read(path)
    return str(caught.value)


# Parsed logs: the header's names and the rows' NumIters.

PARSED_CASES = [
    ('repeated output', b'NumIters,Seconds,LearningRate,loss,loss\n1,1,0.1,2,3\n',
     ":1: the column 'loss' is repeated"),
    ('repeated NumIters', b'NumIters,Seconds,NumIters,loss\n1,1,2,3\n', ":1: the column 'NumIters' is repeated"),
    # Quoted and unquoted, the same name; the first repeat is the one named.
    ('quoted repeat', b'"accuracy",NumIters,b,accuracy,b\n', ":1: the column 'accuracy' is repeated"),
    ('empty names', b'NumIters,,x,\n1,2,3,4\n', ":1: the column '' is repeated"),
    ('repeat in a later header',
     HEADER + b'0,1,0.1,2\n# joined by hand\nNumIters,loss,Seconds,loss\n10,1,2,3\n',
     ":4: the column 'loss' is repeated"),
    ('inf first', HEADER + b'inf,1,0.1,2\n1,1,0.1,2\n', ":2: NumIters is not a finite number: 'inf'"),
    ('nan in the middle', HEADER + b'0,1,0.1,2\n1,1,0.1,2\n nan ,1,0.1,2\n3,1,0.1,2\n',
     ":4: NumIters is not a finite number: 'nan'"),
    ('-inf last, no line end', HEADER + b'0,1,0.1,2\n-inf,1,0.1,2',
     ":3: NumIters is not a finite number: '-inf'"),
    ('missing NumIters', HEADER + b'0,1,0.1,2\n,1,0.1,2\n', ":3: NumIters is not a finite number: ''"),
    ('NumIters not first', b'loss,NumIters\n1,0\n2,Infinity\n',
     ":3: NumIters is not a finite number: 'Infinity'"),
    ('too large', HEADER + b'0,1,0.1,2\n1,1,0.1,1e309\n', ":3: number out of the range of a double: '1e309'"),
    ('too large iteration', HEADER + b'1e400,1,0.1,2\n', ":2: number out of the range of a double: '1e400'"),
    ('too small', HEADER + b'0,1,-1e-400,2\n', ":2: number out of the range of a double: '-1e-400'"),
]


@pytest.mark.parametrize('case, data, message', PARSED_CASES, ids=[case[0] for case in PARSED_CASES])
def test_hostile_parsed_logs_give_one_error_naming_the_line(tmpdir, case, data, message):
    path = write_bytes(tmpdir.join('a.train'), data)
    assert read_error(path) == path + message


def test_values_a_trainer_prints_stay_and_a_huge_iteration_is_still_one(tmpdir):
    # A diverging loss prints as inf or nan; an iteration may be any finite
    # number. Neither is an error, in a training log or in its test log.
    path = write_bytes(tmpdir.join('a.train'), HEADER + b'0,1,0.1,inf\n1e300,2,0.1,-nan\n')
    write_bytes(tmpdir.join('a.test'), HEADER + b'0,1,0.1,-inf\n1e300,2,0.1,1e-300\n')
    read = runs.read(path)
    assert read.train['NumIters'].tolist() == [0.0, 1e300]
    assert read.train['loss'].iloc[0] == float('inf') and math.isnan(read.train['loss'].iloc[1])
    assert read.test['loss'].tolist() == [float('-inf'), 1e-300]
    write_bytes(tmpdir.join('a.test'), HEADER + b'0,1,0.1,2\ninf,2,0.1,1\n')
    assert read_error(path) == str(tmpdir.join('a.test')) + ":3: NumIters is not a finite number: 'inf'"


# Console logs: numbers out of range and outputs that repeat a column.

def block_lines(outputs, iteration=10, form='Iteration %d, loss = 9', lr='0.1'):
    lines = [line(STAMP, form % iteration)]
    lines += [line(STAMP, '    Train net output #%d: %s = %s' % (index, name, value))
              for index, (name, value) in enumerate(outputs)]
    return lines + [line(STAMP, 'Iteration %d, lr = %s' % (iteration, lr), source='sgd_solver.cpp:106')]


def net_lines(outputs, net=0):
    return [line(STAMP, 'Iteration 10, Testing net (#%d)' % net)] + [
        line(STAMP, '    Test net output #%d: %s = %s' % (index, name, value))
        for index, (name, value) in enumerate(outputs)]


GOOD_START = [solving('0101 10:00:00.000000'), train_block(STAMP, 0, [('loss', '2'), ('accuracy', '0.5')],
                                                           lr='0.1')]
OUT_OF_RANGE = "number out of the range of a double: '%s'"

# (case, the lines after GOOD_START, the line of the error (from 1, in
# those lines), the message).
CONSOLE_CASES = [
    ('train output', block_lines([('loss', '1e400'), ('accuracy', '0.5')]), 2, OUT_OF_RANGE % '1e400'),
    ('second output, weighted', block_lines([('loss', '1'), ('accuracy', '-1e309 (* 1 = 1 loss)')]), 3,
     OUT_OF_RANGE % '-1e309'),
    ('iteration loss', block_lines([('loss', '1'), ('accuracy', '1')], form='Iteration %d, loss = 1e999'), 1,
     OUT_OF_RANGE % '1e999'),
    ('iteration loss, new form',
     block_lines([('loss', '1'), ('accuracy', '1')], form='Iteration %d (1.2 iter/s, 8s/100 iters), loss = 2e308'),
     1, OUT_OF_RANGE % '2e308'),
    ('learning rate', block_lines([('loss', '1'), ('accuracy', '1')], lr='1e-999'), 4, OUT_OF_RANGE % '1e-999'),
    ('test output', net_lines([('accuracy', '0.5'), ('loss', '1e400')]), 3, OUT_OF_RANGE % '1e400'),
    ('repeated train output', block_lines([('loss', '1'), ('accuracy', '1'), ('loss', '2')]), 4,
     "the column 'loss' is repeated"),
    ('output named as a leading column', block_lines([('loss', '1'), ('Seconds', '1')]), 3,
     "the column 'Seconds' is repeated"),
    ('repeated test output', net_lines([('accuracy', '0.5'), ('accuracy', '0.5')]), 3,
     "the column 'accuracy' is repeated"),
    # Test net #1's outputs are columns NAME#1: a name of net #0 can be one.
    ('test nets', net_lines([('loss#1', '1')]) + net_lines([('loss', '2')], net=1), 4,
     "the column 'loss#1' is repeated"),
]


@pytest.mark.parametrize('case, lines, at, message', CONSOLE_CASES, ids=[case[0] for case in CONSOLE_CASES])
def test_hostile_console_logs_give_one_error_naming_the_line(tmpdir, case, lines, at, message):
    start = console_log(*GOOD_START)
    data = start + console_log(*lines) + console_log(*block_lines([('loss', '1'), ('accuracy', '1')], 20))
    path = write_bytes(tmpdir.join('run.log'), data)
    assert read_error(path) == '%s:%d: %s' % (path, start.count(b'\n') + at, message)


def test_trainer_values_stay_in_console_logs_and_an_overflow_is_no_dropped_row(tmpdir):
    values = ['inf', '-inf', 'nan', '-nan', '1e-300']
    blocks = [train_block(STAMP, 10 * (index + 1), [('loss', value), ('accuracy', '1')], lr='0.1')
              for index, value in enumerate(values)]
    path = write_bytes(tmpdir.join('run.log'), console_log(*GOOD_START + blocks))
    loss = runs.read(path).train['loss'].tolist()
    assert loss[:3] == [2.0, float('inf'), float('-inf')]
    assert math.isnan(loss[3]) and math.isnan(loss[4]) and loss[5] == 1e-300
    # The same log with one more value: the row is not left out, the log refused.
    blocks.append(train_block(STAMP, 60, [('loss', '1e400'), ('accuracy', '1')], lr='0.1'))
    data = console_log(*GOOD_START + blocks)
    path = write_bytes(tmpdir.join('run.log'), data)
    assert read_error(path).startswith('%s:%d: ' % (path, data.count(b'\n') - 2))


# A long console log, read by several threads: the line of an error is the
# one a single thread finds, counted through every piece of the file.

def long_console_log():
    """About 10 MiB of training and test blocks, more than one stretch of
    the parallel reading; a line far too long and other threads' lines in
    between."""
    blocks = []
    for block in range(600):
        blocks.append(train_block(STAMP, 10 * block, [('loss', '1.5'), ('accuracy', '0.25')], lr='0.01'))
        blocks.append(line(STAMP, 'Data layer prefetch queue empty', thread=7))
        if block % 50 == 0:
            blocks.append(net_test_block(STAMP, 10 * block, [('accuracy', '0.5'), ('loss', '2')]))
    chunk = console_log(*blocks)
    long_line = b'y' * (1100 << 10) + b'\n'
    return console_log(GOOD_START[0]) + chunk * 25 + long_line + chunk * 25


BAD_BLOCKS = [
    ('out of range', block_lines([('loss', '1'), ('accuracy', '1e400')]), 3),
    # Another message of the solver's inside the block, between the outputs
    # that repeat: a line of its own to count.
    ('repeated', block_lines([('loss', '1'), ('accuracy', '1')])[:3] + [
        line(STAMP, 'Data layer prefetch queue empty'),
        line(STAMP, '    Train net output #2: loss = 3')], 5),
    # Outputs in another order make columns of their own.
    ('repeated in columns of its own', block_lines([('accuracy', '1'), ('loss', '1'), ('accuracy', '2')]), 4),
]


@pytest.mark.parametrize('case, bad_lines, at', BAD_BLOCKS, ids=[case[0] for case in BAD_BLOCKS])
@pytest.mark.parametrize('where', [0.02, 0.45, 0.55, 0.97])
def test_the_line_of_an_error_in_a_long_log_read_by_several_threads(tmpdir, case, bad_lines, at, where):
    data = long_console_log()
    assert len(data) > (8 << 20) + (1 << 20)
    cut = data.index(b'Iteration', int(len(data) * where))
    cut = data.rindex(b'\n', 0, cut) + 1
    data = data[:cut] + console_log(*bad_lines) + data[cut:]
    path = write_bytes(tmpdir.join('run.log'), data)
    expected = data[:cut].count(b'\n') + at
    # All of the scan is the same, down to where it stopped.
    several, one = runs_fuzzing.scan_result(path, True, 0), runs_fuzzing.scan_result(path, True, 1)
    assert several[2] is not None and several[2][0] == expected
    assert several == one
    assert read_error(path).startswith('%s:%d: ' % (path, expected))


def test_lines_are_counted_on_after_a_scan_by_several_threads(tmpdir):
    data = long_console_log()
    path = write_bytes(tmpdir.join('run.log'), data)
    reader = runlog.Reader()
    fd = os.open(path, os.O_RDONLY)
    try:
        first = reader.scan(fd, 0, False)
        assert first.end == len(data) and first.problem is None
        with open(path, 'ab') as log_file:
            log_file.write(console_log(*block_lines([('loss', '1'), ('accuracy', '1e999')])))
        second = reader.scan(fd, first.end, False)
    finally:
        os.close(fd)
    assert second.problem == (data.count(b'\n') + 3, OUT_OF_RANGE % '1e999')
