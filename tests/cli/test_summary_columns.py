"""The summary of a run with three heads, from a console log of the tests'
own: the columns taken from the last head and named under the table,
every series in the summary file, --metric choosing what the columns
report, an unknown pattern one line and exit 2, and the raw last training
loss beside the smoothed one under --smooth."""
from __future__ import division

import collections
import json

import pytest

from log.curves import summary
from support.console_logs import console_log, line, net_test_block, solving, write_bytes
from support.plot_support import run_command

HEADS = (1, 2, 3)
# Per head, at the tests of iterations 0, 1000 and 2000: the first head is
# best at 1000, the last at 2000.
TOP_1 = {1: [0.30, 0.50, 0.40], 2: [0.35, 0.55, 0.60], 3: [0.40, 0.60, 0.70]}
TEST_LOSS = {1: [2.0, 1.0, 1.5], 2: [1.9, 1.2, 1.1], 3: [1.8, 1.1, 0.9]}
WEIGHTS = {1: 0.3, 2: 0.3, 3: 1.0}
DISPLAYS = 25


def train_loss(head, display):
    return (4 - head) / (display + 1.0)


def weighted(value, head):
    return '%.6g (* %g = %.6g loss)' % (value, WEIGHTS[head], value * WEIGHTS[head])


def three_head_console_log():
    """A console log as a network with two auxiliary classifiers prints it:
    a display every 100 iterations of three weighted training losses, and
    a test every 1000 of nine outputs, loss, top-1 and top-5 per head."""
    blocks = [solving('0101 10:00:00.000000', name='GoogLeNet')]
    for display in range(DISPLAYS):
        stamp = '0101 10:%02d:%02d.000000' % (display // 60, display % 60)
        iteration = 100 * display
        if display % 10 == 0:
            test = display // 10
            outputs = []
            for head in HEADS:
                outputs += [('loss%d/loss%d' % (head, head), weighted(TEST_LOSS[head][test], head)),
                            ('loss%d/top-1' % head, '%g' % TOP_1[head][test]),
                            ('loss%d/top-5' % head, '%g' % (TOP_1[head][test] + 0.2))]
            blocks.append(net_test_block(stamp, iteration, outputs))
        blocks.append(line(stamp, 'Iteration %d, loss = 9.99' % iteration))
        for index, head in enumerate(HEADS):
            blocks.append(line(stamp, '    Train net output #%d: loss%d/loss%d = %s' % (
                index, head, head, weighted(train_loss(head, display), head))))
        blocks.append(line(stamp, 'Iteration %d, lr = 0.01' % iteration,
                           source='sgd_solver.cpp:106'))
    return console_log(*blocks)


@pytest.fixture
def heads_log(tmpdir):
    return write_bytes(tmpdir.join('heads.log'), three_head_console_log())


def read_summary(path):
    with open(path) as summary_file:
        return json.load(summary_file, object_pairs_hook=collections.OrderedDict)


def summary_of(arguments, tmpdir):
    """(printed lines, the one row of the JSON summary) of `summary
    ARGUMENTS`."""
    path = str(tmpdir.join('summary.json'))
    status, out, err = run_command(['summary'] + arguments + ['--summary', path])
    assert (status, err) == (0, '')
    return out.splitlines(), read_summary(path)[0]


LAST_LOSS = {head: train_loss(head, DISPLAYS - 1) for head in HEADS}


@pytest.mark.parametrize('patterns, values, names', [
    # The default: the last head's top-1 and loss.
    ([], [0.7, 2000, 0.9, 2000, LAST_LOSS[3]], ['loss3/top-1', 'loss3/loss3', 'loss3/loss3']),
    (['loss1/*'], [0.5, 1000, 1.0, 1000, LAST_LOSS[1]],
     ['loss1/top-1', 'loss1/loss1', 'loss1/loss1']),
    # Accuracies alone: of the last head that has one picked.
    (['*/top-5', 'loss2/top-1'], [0.9, 2000, None, None, None], ['loss3/top-5', None, None]),
    (['loss2/loss2'], [None, None, 1.1, 2000, LAST_LOSS[2]], [None, 'loss2/loss2', 'loss2/loss2']),
], ids=['default', 'first-head', 'accuracies', 'one-loss'])
def test_a_run_with_three_heads(heads_log, tmpdir, patterns, values, names):
    arguments = [heads_log] + [word for pattern in patterns for word in ('--metric', pattern)]
    lines, row = summary_of(arguments, tmpdir)
    keys = ['best_accuracy', 'best_accuracy_iteration', 'lowest_test_loss',
            'lowest_test_loss_iteration', 'last_train_loss']
    assert row['iterations'] == 2400
    assert [row[key] for key in keys] == [None if value is None else pytest.approx(value)
                                          for value in values]
    assert [row[key] for key, _ in summary.NAME_KEYS] == names
    # The table names the series it reports, under its one row.
    assert len(lines) == 3
    assert lines[2] == ', '.join('%s: %s' % (heading, name)
                                 for (_, heading), name in zip(summary.NAME_KEYS, names) if name)


def test_the_summary_file_holds_every_series(heads_log, tmpdir):
    lines, row = summary_of([heads_log], tmpdir)
    assert list(row)[:len(summary.COLUMNS)] == list(summary.COLUMNS)
    metrics = row['metrics']
    assert [(metric['table'], metric['name']) for metric in metrics] == (
        [('train', 'loss%d/loss%d' % (head, head)) for head in HEADS] +
        [('test', 'loss%d/%s' % (head, name)) for head in HEADS
         for name in ('loss%d' % head, 'top-1', 'top-5')])
    by_name = dict(((metric['table'], metric['name']), metric) for metric in metrics)
    assert by_name['test', 'loss1/top-1'] == collections.OrderedDict([
        ('name', 'loss1/top-1'), ('table', 'test'), ('phase', 'evaluation'), ('head', 'loss1'),
        ('metric', 'top-1'), ('kind', 'higher'), ('best', 0.5), ('best_iteration', 1000),
        ('last', 0.4), ('last_iteration', 2000)])
    assert by_name['test', 'loss2/loss2']['kind'] == 'lower'
    assert by_name['test', 'loss2/loss2']['best'] == pytest.approx(1.1)
    assert by_name['train', 'loss3/loss3']['phase'] == 'training'
    assert by_name['train', 'loss3/loss3']['last'] == pytest.approx(LAST_LOSS[3])
    # The CSV: the documented columns, then each series' best and last.
    path = str(tmpdir.join('summary.csv'))
    status, out, err = run_command(['summary', heads_log, '--summary', path])
    with open(path) as csv_file:
        header, values = [text.split(',') for text in csv_file.read().splitlines()]
    assert header[:len(summary.COLUMNS)] == list(summary.COLUMNS)
    assert dict(zip(header, values))['test loss1/top-1 best_iteration'] == '1000'
    assert len(header) == len(values) == len(summary.COLUMNS) + 3 + 4 * 12


def test_an_unknown_metric_is_one_line_and_exit_2(heads_log):
    status, out, err = run_command(['summary', heads_log, '--metric', 'loss3/*',
                                    '--metric', 'top1', '--metric', 'loss4*'])
    assert (status, out) == (2, '')
    assert err == ("python -m log summary: error: no series matches --metric 'top1', "
                   "'loss4*'\n")


@pytest.mark.parametrize('command', ['summary', 'plot'])
def test_smoothing_keeps_the_last_training_loss_of_the_log(tmpdir, command):
    # A flat loss that ends on a spike.
    rows = [b'%d.0,%d.0,0.01,%s\r\n' % (100 * row, row, b'5.0' if row == 199 else b'1.0')
            for row in range(200)]
    good_run = write_bytes(tmpdir.join('spike.train'),
                           b'NumIters,Seconds,LearningRate,loss\r\n' + b''.join(rows))
    raw_last = 5.0
    path = str(tmpdir.join('summary.json'))
    arguments = [command, good_run, '--smooth', '0.9', '--summary', path]
    status, out, err = run_command(arguments + (['--no-show'] if command == 'plot' else []))
    assert (status, err) == (0, '')
    row = read_summary(path)[0]
    assert row['last_train_loss'] == pytest.approx(raw_last, rel=1e-6)
    # The smoothed curve ends well below the spike.
    assert 1 < row['last_train_loss_smoothed'] < 0.8 * raw_last
    table = out.splitlines()[0 if command == 'summary' else 1:]
    heading, values = table[0], table[1].split()
    assert 'last train loss  last train loss (smoothed)  iterations/s' in heading
    assert values[-3:-1] == ['%.6g' % raw_last, '%.6g' % row['last_train_loss_smoothed']]
    # Without smoothing, no smoothed value.
    status, out, err = run_command(arguments[:2] + ['--summary', path] +
                                   (['--no-show'] if command == 'plot' else []))
    assert 'last_train_loss_smoothed' not in read_summary(path)[0]
    assert 'smoothed' not in out
