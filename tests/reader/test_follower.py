"""The run-log reader's Follower: rows of a log still being written, poll by
poll, the same as one read of the whole log."""
from __future__ import absolute_import, division, print_function

import os
import random
import re
import time

import pandas
import pytest

from log import runs
from log.reader.follower import resolve_resumed

from support import runs_fuzzing
from support.console_logs import (RAW_RUNS, console_log, line, parsed_log_path, raw_log_path, read_bytes, solving,
                          train_block, write_bytes)


class Holder(object):
    """What a caller of poll() keeps, by the rules of Update."""

    def __init__(self):
        self.train = None
        self.test = None

    def apply(self, update):
        if update.restarted:
            self.train = self.test = None
        self.train = self.merged(self.train, update.train, update.train_resumed_at)
        self.test = self.merged(self.test, update.test, update.test_resumed_at)
        return update

    @staticmethod
    def merged(held, new, resumed_at):
        if new is None:
            return held
        if held is None:
            return new.reset_index(drop=True)
        if resumed_at is not None:
            held = held[held['NumIters'] < resumed_at]
        return pandas.concat([held, new], ignore_index=True, sort=False)


def expected_tables(path):
    """One read of the whole log, with the rows a resumed run replaced
    dropped."""
    read = runs.read(path)
    test = None if read.test is None else resolve_resumed(read.test, None)[0]
    return resolve_resumed(read.train, None)[0], test


def assert_same_tables(holder, path):
    train, test = expected_tables(path)
    pandas.testing.assert_frame_equal(holder.train, train)
    if test is None:
        assert holder.test is None
    else:
        pandas.testing.assert_frame_equal(holder.test, test)


def append(path, data):
    with open(path, 'ab') as log_file:
        log_file.write(data)


def line_span(data, first_line, last_line):
    """Byte offsets of the start of line first_line and the end of line
    last_line (1-based, inclusive)."""
    starts = [0] + [index + 1 for index, byte in enumerate(bytearray(data)) if byte == ord('\n')]
    return starts[first_line - 1], starts[last_line]


# Lines 776 to 786 of this log: a test pass, a training block, the learning
# rate and the next block.
BLOCK_LINES = (776, 786)


def test_a_log_cut_at_every_byte_of_its_lines_gives_the_rows_of_one_read(tmpdir):
    log = read_bytes(raw_log_path('resumed-tiny'))
    begin, end = line_span(log, *BLOCK_LINES)
    path = str(tmpdir.join('run.log'))
    for cut in range(begin, end + 1):
        write_bytes(path, log[:cut])
        follower = runs.Follower(path)
        holder = Holder()
        holder.apply(follower.poll())
        append(path, log[cut:])
        assert not holder.apply(follower.poll()).restarted
        assert_same_tables(holder, path)


@pytest.mark.parametrize('log_path, span', [
    (lambda: raw_log_path('resumed-tiny'), BLOCK_LINES),
    (lambda: parsed_log_path('cnn-concat-commented'), (1, 6)),
], ids=['resumed-tiny.log', 'cnn-concat-commented.log.train'])
def test_a_log_appended_byte_by_byte(tmpdir, log_path, span):
    log = read_bytes(log_path())
    begin, end = line_span(log, *span)
    path = write_bytes(tmpdir.join('run.log'), log[:begin])
    follower = runs.Follower(path)
    holder = Holder()
    holder.apply(follower.poll())
    for offset in range(begin, end):
        append(path, log[offset:offset + 1])
        holder.apply(follower.poll())
    append(path, log[end:])
    holder.apply(follower.poll())
    assert_same_tables(holder, path)


@pytest.mark.parametrize('run', RAW_RUNS)
def test_a_log_appended_in_random_pieces(tmpdir, run):
    log = read_bytes(raw_log_path(run))
    pieces = random.Random(run).sample(range(1, len(log)), 150)
    path = write_bytes(tmpdir.join('run.log'), b'')
    follower = runs.Follower(path)
    holder = Holder()
    previous = 0
    for cut in sorted(pieces) + [len(log)]:
        append(path, log[previous:cut])
        previous = cut
        update = holder.apply(follower.poll())
        assert not update.restarted and update.train_resumed_at is None
    assert_same_tables(holder, path)


def test_a_partial_last_line_waits_for_its_end(tmpdir):
    head = console_log(solving('0101 10:00:00.000000'), line('0101 10:00:01.000000', 'Iteration 0, loss = 1'),
                       line('0101 10:00:01.000000', '    Train net output #0: accuracy = 0.5'))
    path = write_bytes(tmpdir.join('run.log'), head + b'I0101 10:00:01.000000 23888 solver.cpp:239]     '
                                                      b'Train net output #1: loss = 0.2')
    follower = runs.Follower(path)
    first = follower.poll()
    assert len(first.train) == 0 and first.test is None
    # The number went on: 0.2 was only its start.
    append(path, b'5\n' + console_log(line('0101 10:00:01.000000', 'Iteration 0, lr = 0.1')))
    second = follower.poll()
    assert [list(row) for row in second.train.itertuples(index=False)] == [[0.0, 1.0, 0.1, 0.5, 0.25]]
    assert list(second.train.columns) == ['NumIters', 'Seconds', 'LearningRate', 'accuracy', 'loss']


def rows_of(frame):
    return [list(row) for row in frame.itertuples(index=False)]


def blocks(first, count):
    return [train_block('0101 10:00:%02d.000000' % (first + index), 10 * (first + index),
                        [('loss', str(first + index))], lr='0.1') for index in range(count)]


def test_a_file_that_shrinks_or_is_replaced_starts_over(tmpdir):
    path = write_bytes(tmpdir.join('run.log'), console_log(solving('0101 10:00:00.000000'), *blocks(1, 3)))
    follower = runs.Follower(path)
    assert len(follower.poll().train) == 3
    write_bytes(path, console_log(solving('0101 10:00:00.000000'), *blocks(1, 2)))
    shrunk = follower.poll()
    assert shrunk.restarted and rows_of(shrunk.train) == [[10.0, 1.0, 0.1, 1.0], [20.0, 2.0, 0.1, 2.0]]
    # Another file renamed over it, longer than the first.
    other = write_bytes(tmpdir.join('other.log'), console_log(solving('0101 10:00:00.000000'), *blocks(5, 4)))
    os.rename(other, path)
    replaced = follower.poll()
    assert replaced.restarted and list(replaced.train['NumIters']) == [50.0, 60.0, 70.0, 80.0]
    assert not follower.poll().restarted


def test_a_resumed_run_is_reported_where_it_fell_back(tmpdir):
    first_run = console_log(solving('0101 10:00:00.000000'), *blocks(1, 4))
    resumed = console_log(solving('0101 11:00:00.000000', thread=555), *[
        block.replace(' 23888 ', '   555 ') for block in blocks(2, 2)])
    path = write_bytes(tmpdir.join('run.log'), first_run)
    follower = runs.Follower(path)
    holder = Holder()
    holder.apply(follower.poll())
    append(path, resumed)
    update = holder.apply(follower.poll())
    assert (update.restarted, update.train_resumed_at, update.test_resumed_at) == (False, 20.0, None)
    assert list(holder.train['NumIters']) == [10.0, 20.0, 30.0]
    assert list(holder.train['loss']) == [1.0, 2.0, 3.0]
    assert list(holder.train['Seconds']) == [1.0, -3598.0, -3597.0]
    # In one poll, the rows that the resumed run replaced never show.
    whole = runs.Follower(path).poll()
    assert (whole.train_resumed_at, list(whole.train['NumIters'])) == (20.0, [10.0, 20.0, 30.0])


def test_a_parsed_pair_is_followed_with_its_test_log(tmpdir):
    train_path = write_bytes(tmpdir.join('run.log.train'), read_bytes(parsed_log_path('mnist-lenet'))[:300])
    test_data = read_bytes(parsed_log_path('mnist-lenet', 'test'))
    test_path = write_bytes(tmpdir.join('run.log.test'), test_data[:100])
    follower = runs.Follower(train_path)
    holder = Holder()
    holder.apply(follower.poll())
    append(train_path, read_bytes(parsed_log_path('mnist-lenet'))[300:])
    append(test_path, test_data[100:])
    holder.apply(follower.poll())
    assert_same_tables(holder, train_path)
    # The test log replaced: both start over.
    os.rename(write_bytes(tmpdir.join('new.test'), test_data[:150]), test_path)
    update = holder.apply(follower.poll())
    assert update.restarted and len(update.train) == 50 and len(update.test) == 2


def test_a_test_log_written_after_the_first_poll_is_followed(tmpdir):
    train_path = write_bytes(tmpdir.join('run.log.train'), read_bytes(parsed_log_path('mnist-lenet')))
    follower = runs.Follower(train_path)
    first = follower.poll()
    assert (len(first.train), first.test) == (50, None)
    write_bytes(tmpdir.join('run.log.test'), read_bytes(parsed_log_path('mnist-lenet', 'test')))
    second = follower.poll()
    assert (len(second.train), len(second.test)) == (0, 6)


def test_an_empty_log_waits_and_bad_input_raises(tmpdir):
    path = write_bytes(tmpdir.join('run.log'), b'')
    follower = runs.Follower(path)
    update = follower.poll()
    assert (len(update.train), update.test, update.restarted) == (0, None, False)
    append(path, b'libdc1394 error: Failed to initialize libdc1394\n')
    assert len(follower.poll().train) == 0
    append(path, read_bytes(raw_log_path('resumed-tiny')))
    assert len(follower.poll().train) == 10
    with pytest.raises(runs.RunLogError, match='missing.log: no such file'):
        runs.Follower(str(tmpdir.join('missing.log'))).poll()
    binary = runs.Follower(write_bytes(tmpdir.join('binary.log'), b'\x00\x01' * 100))
    for attempt in range(2):
        with pytest.raises(runs.RunLogError, match='binary data'):
            binary.poll()


def test_a_poll_that_finds_nothing_new_is_quick():
    follower = runs.Follower(raw_log_path('one-train-output'))
    assert len(follower.poll().train) == 2308
    polls = 300
    started = time.time()
    for _ in range(polls):
        update = follower.poll()
    per_poll = (time.time() - started) / polls
    assert len(update.train) == 0 and list(update.test.columns)[-1] == 'loss/loss'
    # Sanitizer builds run several times slower.
    limit = 0.005 if os.environ.get('CURVEDECK_BUILD_DIR') else 0.001
    assert per_poll < limit



def insert_after_line(text, marker, inserted):
    """`inserted` after the line of the first `marker` in `text`."""
    end = text.index('\n', text.index(marker)) + 1
    return text[:end] + inserted + text[end:]


def big_log():
    """A console log of about 24 MiB, big enough to be parsed by several
    threads: one real log's training part again and again with rising
    iterations, and in it CRLF line ends, a line far too long, another
    thread's output line inside a block, and at the end a run with other
    outputs."""
    log = read_bytes(raw_log_path('four-outputs-midnight')).decode('ascii')
    body_start = log.index('\n', log.index('] Solving ')) + 1
    head, body = log[:body_start], log[body_start:]
    other = read_bytes(raw_log_path('one-train-output')).decode('ascii')
    # From its Solving line: the rows of its own solver thread.
    other_body = other[other.rindex('\n', 0, other.index('] Solving ')) + 1:]
    other_body = re.sub(r'Iteration (\d+)', lambda match: 'Iteration %d' % (int(match.group(1)) + 80 * 15050),
                        other_body)
    stray = line('1017 23:50:00.000000', '    Train net output #1: accuracy_f = 7', thread=4)
    pieces = [head]
    for repetition in range(80):
        offset = 15050 * repetition
        text = re.sub(r'Iteration (\d+)', lambda match: 'Iteration %d' % (int(match.group(1)) + offset), body)
        if repetition == 30:
            text = text.replace('\n', '\r\n', 2000)
        if repetition == 40:
            text = insert_after_line(text, 'Train net output #3', 'x' * (1536 << 10) + '\n')
        if repetition == 50:
            text = insert_after_line(text, 'Train net output #0', stray)
        pieces.append(text)
    pieces.append(other_body)
    return ''.join(pieces).encode('ascii')


def test_a_big_log_read_by_several_threads_gives_the_rows_of_small_polls(tmpdir):
    log = big_log()
    assert len(log) > 2 * (8 << 20)
    path = write_bytes(tmpdir.join('big.log'), log)
    read = runs.read(path)
    assert list(read.train.columns) == ['NumIters', 'Seconds', 'LearningRate', 'accuracy', 'accuracy_f',
                                        'loss_c', 'loss_f', 'loss/loss']
    assert len(read.train) == 80 * 300 + 2308 and len(read.test) == 80 * 101 + 33
    # Polls of at most 3 MiB each are read by this thread alone.
    pieces = random.Random(3).sample(range(1, len(log)), 30)
    small = write_bytes(tmpdir.join('small.log'), b'')
    follower = runs.Follower(small)
    holder = Holder()
    previous = 0
    for cut in sorted(pieces) + [len(log)]:
        while previous < cut:
            step = min(cut, previous + (3 << 20))
            append(small, log[previous:step])
            previous = step
            holder.apply(follower.poll())
    pandas.testing.assert_frame_equal(holder.train, read.train)
    pandas.testing.assert_frame_equal(holder.test, read.test)
    # The same with one thread asked for.
    assert runs_fuzzing.scan_result(path, True, 1) == runs_fuzzing.scan_result(path, True, 0)
    # A Follower whose first poll is read by several threads goes on where
    # they stopped: the log cut in a line, then the rest.
    cut = len(log) - 5000
    write_bytes(small, log[:cut])
    follower = runs.Follower(small)
    holder = Holder()
    holder.apply(follower.poll())
    append(small, log[cut:])
    holder.apply(follower.poll())
    pandas.testing.assert_frame_equal(holder.train, read.train)
    pandas.testing.assert_frame_equal(holder.test, read.test)
