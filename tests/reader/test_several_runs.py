"""Logs that hold several runs: a run of another net appended to the log of
an earlier one. The run read is the last one, by its own columns; a run
resumed from its snapshot, or one whose outputs change as it goes on, stays
the one run it is."""
from __future__ import absolute_import, division, print_function

import pytest

from log import reader, runs

from support.console_logs import console_log, short_run, two_runs_log, write_bytes

LEADING = ['NumIters', 'Seconds', 'LearningRate']


def rows(frame):
    return [list(row) for row in frame.itertuples(index=False)]


def two_runs(tmpdir, name='run.log'):
    return write_bytes(tmpdir.join(name), two_runs_log())


def test_the_last_of_two_runs_is_read_by_its_own_columns(tmpdir):
    read = runs.read(two_runs(tmpdir))
    assert list(read.train.columns) == LEADING + ['loss_c', 'loss_f']
    assert list(read.test.columns) == LEADING + ['loss_c', 'loss_f']
    assert [row[0] for row in rows(read.train)] == [0.0, 100.0, 200.0]
    assert [row[3:] for row in rows(read.train)] == [[2.0, 2.0], [2.1, 2.1], [2.2, 2.2]]
    assert [row[3:] for row in rows(read.test)] == [[2.0, 2.0], [2.1, 2.1], [2.2, 2.2]]
    new_run = read.new_run
    assert (new_run.runs, new_run.table, new_run.outputs) == (2, 'train', ('loss_c', 'loss_f'))
    assert (new_run.fell_back_from, new_run.iteration) == (400.0, 0.0)
    assert new_run.describe() == ('new training outputs loss_c, loss_f as the iterations fall '
                                  'back from 400 to 0')


# (the runs' training outputs, their first iterations; the test outputs
# stay accuracy, loss) -> (the runs the log holds, the outputs read, the
# iterations read)
CASES = [
    # A run resumed from its snapshot at 200: one run, the newer rows win
    # (under the rule of a resumed run, in the curves).
    ([['loss'], ['loss']], [0, 200], 1, ['loss'], [0, 100, 200, 300, 400, 200, 300, 400]),
    # Outputs that change as the run goes on: one run, one table of all columns.
    ([['loss'], ['accuracy', 'loss']], [0, 500], 1, ['loss', 'accuracy'],
     [0, 100, 200, 300, 400, 500, 600, 700]),
    # The same outputs printed in another order: the same net, resumed.
    ([['accuracy', 'loss'], ['loss', 'accuracy']], [0, 0], 1, ['accuracy', 'loss'],
     [0, 100, 200, 300, 400, 0, 100, 200]),
    # Another net, then the first again: three runs, the last one read.
    ([['loss'], ['loss_c', 'loss_f'], ['loss']], [0, 0, 0], 3, ['loss'], [0, 100, 200]),
    # Another net whose outputs share a name with the first one's.
    ([['accuracy', 'loss'], ['loss']], [0, 0], 2, ['loss'], [0, 100, 200]),
]


@pytest.mark.parametrize('outputs, firsts, run_count, columns, iterations', CASES)
def test_what_makes_a_new_run(tmpdir, outputs, firsts, run_count, columns, iterations):
    lines = []
    for index, (train_outputs, first) in enumerate(zip(outputs, firsts)):
        displays = 5 if index == 0 else 3
        lines += short_run(index + 1, displays, train_outputs, ['accuracy', 'loss'], first=first)
    read = runs.read(write_bytes(tmpdir.join('run.log'), console_log(*lines)))
    assert (read.new_run.runs if read.new_run else 1) == run_count
    assert list(read.train.columns) == LEADING + columns
    assert list(read.train['NumIters']) == iterations


def test_a_new_run_seen_in_the_test_table_alone(tmpdir):
    # The training outputs stay `loss`; the test outputs change.
    path = write_bytes(tmpdir.join('run.log'), console_log(
        *(short_run(1, 4, ['loss'], ['accuracy']) + short_run(2, 2, ['loss'], ['top5']))))
    read = runs.read(path)
    assert (read.new_run.runs, read.new_run.table) == (2, 'test')
    assert read.new_run.describe() == 'new test outputs top5 as the iterations fall back from 300 to 0'
    assert list(read.test.columns) == LEADING + ['top5']
    assert list(read.test['NumIters']) == [0.0, 100.0]


def test_a_log_of_one_run_has_no_new_run(tmpdir):
    read = runs.read(write_bytes(tmpdir.join('run.log'), console_log(
        *short_run(1, 3, ['loss'], ['accuracy']))))
    assert read.new_run is None


def test_the_parsed_pair_holds_both_runs_and_reads_as_the_log_does(tmpdir):
    log = two_runs(tmpdir)
    train_path, test_path = reader.convert(log)
    # Each run under its own header, as in the log.
    with open(train_path, 'rb') as train_file:
        headers = [line for line in train_file.read().splitlines() if line.startswith(b'NumIters')]
    assert headers == [b'NumIters,Seconds,LearningRate,loss',
                       b'NumIters,Seconds,LearningRate,loss_c,loss_f']
    from_log, from_pair = runs.read(log), runs.read(train_path)
    assert rows(from_pair.train) == rows(from_log.train)
    assert rows(from_pair.test) == rows(from_log.test)
    assert list(from_pair.train.columns) == list(from_log.train.columns)
    assert from_pair.new_run.describe() == from_log.new_run.describe()


class Holder(object):
    """What a caller of poll() keeps: a table's rows given way to a new
    run's, and to a resumed run's newer rows."""

    def __init__(self):
        self.tables = {'train': None, 'test': None}
        self.new_runs = {'train': [], 'test': []}

    def apply(self, update):
        for name, rows, new_run, resumed_at in [
                ('train', update.train, update.train_new_run, update.train_resumed_at),
                ('test', update.test, update.test_new_run, update.test_resumed_at)]:
            held = self.tables[name]
            if new_run is not None:
                self.new_runs[name].append(new_run.describe())
                held = None
            if held is not None and resumed_at is not None:
                held = held[held['NumIters'] < resumed_at]
            if held is None or rows is None:
                self.tables[name] = rows if held is None else held
            else:
                import pandas
                self.tables[name] = pandas.concat([held, rows], ignore_index=True, sort=False)


@pytest.mark.parametrize('pieces', [1, 2, 5, 17])
def test_a_follower_reports_a_new_run_once_and_gives_its_rows(tmpdir, pieces):
    first = short_run(1, 5, ['loss'], ['accuracy', 'loss'])
    path = write_bytes(tmpdir.join('run.log'), console_log(*first))
    second = two_runs_log()[len(console_log(*first)):]
    follower = runs.Follower(path)
    holder = Holder()
    holder.apply(follower.poll())
    assert holder.new_runs == {'train': [], 'test': []}
    cuts = [len(second) * piece // pieces for piece in range(pieces + 1)]
    for begin, end in zip(cuts, cuts[1:]):
        with open(path, 'ab') as log_file:
            log_file.write(second[begin:end])
        holder.apply(follower.poll())
    holder.apply(follower.poll())
    assert holder.new_runs == {
        'train': ['new training outputs loss_c, loss_f as the iterations fall back from 400 to 0'],
        'test': ['new test outputs loss_c, loss_f as the iterations fall back from 400 to 0']}
    assert list(holder.tables['train'].columns) == LEADING + ['loss_c', 'loss_f']
    assert list(holder.tables['train']['NumIters']) == [0.0, 100.0, 200.0]
    assert list(holder.tables['test'].columns) == LEADING + ['loss_c', 'loss_f']
    assert list(holder.tables['test']['NumIters']) == [0.0, 100.0, 200.0]
