"""The Follower when things go wrong around it: a poll that fails half way,
polls from several threads at once, a log cut back as a run starts again.
Whatever happens, the rows a caller holds by the rules of Update are those
of one read of the logs as they are at the end: nothing lost, nothing
delivered twice."""
from __future__ import absolute_import, division, print_function

import os
import random
import threading

import pandas
import pytest

from log import reader

from support.console_logs import training_console_log, write_bytes
from test_follower import Holder, assert_same_tables

TRAIN_HEADER = b'NumIters,Seconds,LearningRate,loss\r\n'
TEST_HEADER = b'NumIters,Seconds,LearningRate,accuracy,loss\r\n'


def train_rows(first, count, loss=1.0):
    """Parsed training rows 100 iterations apart, from row `first` on."""
    return b''.join(b'%d.0,%.1f,0.01,%.4f\r\n' % (100 * row, row / 10.0, loss / (row + 1))
                    for row in range(first, first + count))


def rows_of_test_log(first, count):
    """Parsed test rows 1000 iterations apart, from test row `first` on."""
    return b''.join(b'%d.0,%.1f,0.01,%.3f,%.3f\r\n' % (1000 * row, row, row / 10.0, 3.0 / (row + 1))
                    for row in range(first, first + count))


def append(path, data):
    with open(path, 'ab') as log_file:
        log_file.write(data)


@pytest.fixture
def parsed_pair(tmpdir):
    """A parsed training log k.train of 40 rows and its test log k.test of 4
    rows: {'train': path, 'test': path}."""
    return {'train': write_bytes(tmpdir.join('k.train'), TRAIN_HEADER + train_rows(0, 40)),
            'test': write_bytes(tmpdir.join('k.test'), TEST_HEADER + rows_of_test_log(0, 4))}


GROWTH = {'train': lambda: train_rows(40, 10), 'test': lambda: rows_of_test_log(4, 2)}


@pytest.mark.parametrize('away, grown', [
    ('test', ['train']),
    ('test', ['train', 'test']),
    ('train', ['test']),
    ('train', ['train', 'test']),
], ids=['test-away-train-grows', 'test-away-both-grow', 'train-away-test-grows',
        'train-away-both-grow'])
def test_a_failed_poll_keeps_its_rows_for_the_next_one(parsed_pair, away, grown):
    follower = reader.Follower(parsed_pair['train'])
    holder = Holder()
    holder.apply(follower.poll())
    hidden = parsed_pair[away] + '.away'
    os.rename(parsed_pair[away], hidden)
    for table in grown:
        append(hidden if table == away else parsed_pair[table], GROWTH[table]())
    with pytest.raises(reader.RunLogError, match='no such file'):
        follower.poll()
    os.rename(hidden, parsed_pair[away])
    holder.apply(follower.poll())
    holder.apply(follower.poll())
    assert_same_tables(holder, parsed_pair['train'])
    assert len(holder.train) == (50 if 'train' in grown else 40)


def test_a_restart_found_by_a_failed_poll_is_reported_by_the_next(parsed_pair):
    follower = reader.Follower(parsed_pair['train'])
    holder = Holder()
    holder.apply(follower.poll())
    hidden = parsed_pair['test'] + '.away'
    os.rename(parsed_pair['test'], hidden)
    # A new run under the same name, shorter than the first.
    replacement = write_bytes(parsed_pair['train'] + '.new', TRAIN_HEADER + train_rows(0, 5, loss=7.0))
    os.rename(replacement, parsed_pair['train'])
    with pytest.raises(reader.RunLogError, match='no such file'):
        follower.poll()
    os.rename(hidden, parsed_pair['test'])
    update = holder.apply(follower.poll())
    assert update.restarted
    holder.apply(follower.poll())
    assert_same_tables(holder, parsed_pair['train'])
    assert (len(holder.train), holder.train['loss'][0]) == (5, 7.0)


def test_an_idle_poll_after_a_failed_one_finds_nothing(parsed_pair):
    follower = reader.Follower(parsed_pair['train'])
    holder = Holder()
    holder.apply(follower.poll())
    os.rename(parsed_pair['test'], parsed_pair['test'] + '.away')
    with pytest.raises(reader.RunLogError, match='no such file'):
        follower.poll()
    os.rename(parsed_pair['test'] + '.away', parsed_pair['test'])
    # Nothing was read that the caller does not have: nothing new, no restart.
    update = holder.apply(follower.poll())
    assert (len(update.train), len(update.test), update.restarted) == (0, 0, False)
    assert_same_tables(holder, parsed_pair['train'])


def rows_by_iteration(tables):
    """The rows of several tables in one, by rising iteration."""
    tables = [table for table in tables if table is not None and len(table.index)]
    return pandas.concat(tables, ignore_index=True, sort=False).sort_values(
        reader.ITERATIONS, kind='mergesort').reset_index(drop=True)


@pytest.mark.parametrize('pollers', [4, 8])
def test_polls_from_several_threads_lose_no_row_and_repeat_none(tmpdir, pollers):
    log = training_console_log(300)
    path = write_bytes(tmpdir.join('run.log'), b'')
    follower = reader.Follower(path)
    # Cut anywhere, mid-line too.
    cuts = sorted(random.Random(pollers).sample(range(1, len(log)), 300)) + [len(log)]
    written = threading.Event()
    updates = []
    failures = []
    keeping = threading.Lock()

    def write():
        previous = 0
        for cut in cuts:
            append(path, log[previous:cut])
            previous = cut
        written.set()

    def poll_until_written():
        try:
            polls = 0
            while not written.is_set() or polls < 50:
                update = follower.poll()
                polls += 1
                with keeping:
                    updates.append(update)
        except Exception as error:  # noqa: the test fails on it below
            failures.append(error)

    threads = [threading.Thread(target=poll_until_written) for _ in range(pollers)]
    threads.append(threading.Thread(target=write))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    updates.append(follower.poll())
    assert failures == []
    # The log only grew, and its iterations only rise: no update starts
    # over or falls back, and the rows of all updates, whichever order the
    # polls returned in, are those of one read, each once.
    assert [(update.restarted, update.train_resumed_at, update.test_resumed_at)
            for update in updates if update.restarted or update.train_resumed_at is not None or
            update.test_resumed_at is not None] == []
    whole = reader.read(path)
    pandas.testing.assert_frame_equal(rows_by_iteration(update.train for update in updates), whole.train)
    pandas.testing.assert_frame_equal(rows_by_iteration(update.test for update in updates), whole.test)


def console_head(log):
    """The lines of a console log before its first row: up to its first
    iteration line."""
    return log[:log.index(b'Iteration 0')]


@pytest.mark.parametrize('first_run, new_run, left', [
    (training_console_log(40), training_console_log(15), lambda run: b''),
    (training_console_log(40), training_console_log(15), console_head),
    (training_console_log(40), training_console_log(15), lambda run: console_head(run)[:7]),
    (TRAIN_HEADER + train_rows(0, 40), TRAIN_HEADER + train_rows(0, 6, loss=5.0), lambda run: b''),
    (TRAIN_HEADER + train_rows(0, 40), TRAIN_HEADER + train_rows(0, 6, loss=5.0),
     lambda run: TRAIN_HEADER),
    (TRAIN_HEADER + train_rows(0, 40), TRAIN_HEADER + train_rows(0, 6, loss=5.0),
     lambda run: TRAIN_HEADER[:5]),
], ids=['console-to-nothing', 'console-to-its-head', 'console-to-a-few-bytes', 'parsed-to-nothing',
        'parsed-to-its-header', 'parsed-to-a-few-bytes'])
def test_a_log_cut_back_before_its_first_row_starts_over(tmpdir, first_run, new_run, left):
    path = write_bytes(tmpdir.join('run.log'), first_run)
    follower = reader.Follower(path)
    holder = Holder()
    holder.apply(follower.poll())
    # As `train > run.log` does: the same file, cut back, then written again.
    with open(path, 'wb') as log_file:
        log_file.write(left(new_run))
    cut = holder.apply(follower.poll())
    assert cut.restarted and len(cut.train) == 0
    assert len(holder.apply(follower.poll()).train) == 0
    append(path, new_run[len(left(new_run)):])
    grown = holder.apply(follower.poll())
    assert not grown.restarted
    assert_same_tables(holder, path)
