# -*- coding: utf-8 -*-
"""The summary rows of runs built here, and their text: the aligned table,
CSV with names that need quoting, JSON with nulls for what a run lacks."""
from __future__ import division

import collections
import json

import numpy
import pytest

from log.curves import summary
from support.plot_support import run, table

ITERATIONS = numpy.arange(0, 1001, 100.0)


def test_a_row_reports_bests_where_they_were_reached_and_skips_nan():
    accuracy = numpy.array([0.1, numpy.nan, 0.7, 0.9, 0.9, 0.5])
    loss = numpy.array([numpy.nan, 3.0, 1.0, 2.0, 1.0, numpy.inf])
    test = table(ITERATIONS[::2], accuracy=accuracy, loss=loss)
    train_loss = 5.0 - ITERATIONS / 1000
    train_loss[-1] = numpy.nan
    row = summary.summarize(run('r', table(ITERATIONS, loss=train_loss), test))
    assert [row[column] for column in summary.COLUMNS] == ['r', 1000.0, 0.9, 600.0, 1.0, 400.0,
                                                           4.1, 10.0]


def test_a_run_resumed_and_joined_counts_its_time_on():
    # Two logs of one run, the second resumed from the snapshot at 500 with
    # its clock started again; the first log's row at 500 gives way, so the
    # run took 40 seconds to 400, then 50 from 500 on.
    iterations = numpy.array([0, 100, 200, 300, 400, 500, 500, 600, 700, 800, 900, 1000.0])
    seconds = numpy.array([0, 10, 20, 30, 40, 50, 0, 10, 20, 30, 40, 50.0])
    row = summary.summarize(run('joined', table(iterations, seconds=seconds,
                                                loss=numpy.ones(12))))
    assert row['iterations_per_second'] == pytest.approx(1000 / 90.0)
    assert row['best_accuracy'] is None and row['lowest_test_loss'] is None


NAME = u'läuf, "x"'


def rows():
    return [summary.summarize(run(NAME, table(ITERATIONS, loss=ITERATIONS + 1))),
            summary.summarize(run('b', table(ITERATIONS, loss=ITERATIONS),
                                  table(ITERATIONS, accuracy=ITERATIONS / 2000,
                                        loss=ITERATIONS / 10)))]


def test_the_table_is_aligned():
    lines = summary.format_table(rows()).splitlines()
    # The table, then the line that names the series of its columns.
    assert lines[3:] == ['best accuracy: accuracy, lowest test loss: loss, last train loss: loss']
    lines = lines[:3]
    assert lines[0].startswith('run' + ' ' * 8 + 'iterations')
    assert lines[1][:9] == NAME and lines[1][9:].split() == ['1000', '-', '-', '-', '-',
                                                             '1001', '10']
    assert lines[2][:9] == 'b' + ' ' * 8 and lines[2][9:].split() == ['1000', '0.5', '1000', '0',
                                                                       '0', '1000', '10']
    assert len(set(len(line) for line in lines)) == 1


def test_csv_quotes_names_and_leaves_missing_values_empty(tmpdir):
    path = str(tmpdir.join('runs.csv'))
    summary.write_summary(path, rows())
    with open(path, 'rb') as csv_file:
        lines = csv_file.read().decode('utf-8').splitlines()
    # The documented columns, then the others.
    assert lines[0].startswith(','.join(summary.COLUMNS) + ',')
    assert lines[1].startswith(u'"läuf, ""x""",1000,,,,,1001.0,10.0,')
    assert lines[2].startswith(u'b,1000,0.5,1000,0.0,0,1000.0,10.0,')


def test_json_is_a_list_of_objects_with_nulls(tmpdir):
    path = str(tmpdir.join('runs.json'))
    summary.write_summary(path, rows())
    with open(path, 'rb') as json_file:
        objects = json.loads(json_file.read().decode('utf-8'),
                             object_pairs_hook=collections.OrderedDict)
    assert [list(one)[:len(summary.COLUMNS)] for one in objects] == [list(summary.COLUMNS)] * 2
    assert objects[0]['run'] == NAME and objects[0]['best_accuracy'] is None
    assert objects[1]['lowest_test_loss_iteration'] == 0


HEADS = (1, 2, 3)
HEAD_TRAIN = ['loss%d/loss%d' % (head, head) for head in HEADS]
HEAD_TEST = ['loss%d/%s' % (head, metric) for head in HEADS for metric in ('loss%d' % head,
                                                                            'top-1', 'top-5')]


@pytest.mark.parametrize('train_outputs, test_outputs, names', [
    # A network with auxiliary heads: the last head's, not the first's,
    # and its top-1 is an accuracy although its head's name says loss.
    (HEAD_TRAIN, HEAD_TEST, ('loss3/top-1', 'loss3/loss3', 'loss3/loss3')),
    (['loss'], ['accuracy', 'loss'], ('accuracy', 'loss', 'loss')),
    # A training accuracy is no evaluation accuracy.
    (['accuracy', 'loss'], ['loss'], (None, 'loss', 'loss')),
    (['accuracy_train', 'loss'], ['accuracy_test', 'loss'], ('accuracy_test', 'loss', 'loss')),
    (['accuracy', 'accuracy_f', 'loss_c', 'loss_f'], ['accuracy', 'accuracy_f', 'loss_c', 'loss_f'],
     ('accuracy', 'loss_c', 'loss_c')),
    (['loss/loss'], ['accuracy@1', 'accuracy@5', 'loss/loss'],
     ('accuracy@1', 'loss/loss', 'loss/loss')),
    # Evaluation series in the training table, said by their names.
    (['loss', 'val_acc', 'val_loss'], None, ('val_acc', 'val_loss', 'loss')),
    # detectron2's parts of the loss before their total, by name.
    (['loss_box_reg', 'loss_cls', 'loss_rpn_cls', 'total_loss'], ['loss_cls', 'total_loss'],
     (None, 'total_loss', 'total_loss')),
    (['loss_ce', 'loss_total'], ['loss_ce', 'loss_total'], (None, 'loss_total', 'loss_total')),
    # The loss itself wins over a total.
    (['loss', 'total_loss'], ['loss', 'total_loss'], (None, 'loss', 'loss')),
], ids=['three-heads', 'plain', 'training-accuracy', 'renamed', 'four-outputs', 'one-head',
        'val-in-training-table', 'total-of-parts', 'total-after', 'loss-over-total'])
def test_the_series_each_column_reports(train_outputs, test_outputs, names):
    # Each output rises from its position in the table (test outputs from
    # 0, 1, ..., training ones from 1, 2, ...) by 1 over the run: a value
    # says which series it came from.
    def outputs(columns, iterations, offset):
        return dict((name, offset + index + iterations / 1000)
                    for index, name in enumerate(sorted(columns)))
    train = table(ITERATIONS, **outputs(train_outputs, ITERATIONS, 1.0))
    test = None if test_outputs is None else table(
        ITERATIONS[::2], **outputs(test_outputs, ITERATIONS[::2], 0.0))
    row = summary.summarize(run('r', train, test))
    assert (row['best_accuracy_name'], row['lowest_test_loss_name'],
            row['last_train_loss_name']) == names
    accuracy, test_loss, train_loss = names
    evaluation = sorted(test_outputs or train_outputs)
    assert row['best_accuracy'] == (None if accuracy is None else
                                    evaluation.index(accuracy) + 1.0 + (test_outputs is None))
    assert row['lowest_test_loss'] == evaluation.index(test_loss) + (test_outputs is None)
    assert row['last_train_loss'] == sorted(train_outputs).index(train_loss) + 2.0
