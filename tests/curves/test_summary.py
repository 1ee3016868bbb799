# -*- coding: utf-8 -*-
"""The summary rows of runs built here, and their text: the aligned table,
CSV with names that need quoting, JSON with nulls for what a run lacks."""
from __future__ import division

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
    assert list(row.values()) == ['r', 1000.0, 0.9, 600.0, 1.0, 400.0, 4.1, 10.0]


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
    assert lines[0] == ','.join(summary.COLUMNS)
    assert lines[1] == u'"läuf, ""x""",1000,,,,,1001.0,10.0'
    assert lines[2] == u'b,1000,0.5,1000,0.0,0,1000.0,10.0'


def test_json_is_a_list_of_objects_with_nulls(tmpdir):
    path = str(tmpdir.join('runs.json'))
    summary.write_summary(path, rows())
    with open(path, 'rb') as json_file:
        objects = json.loads(json_file.read().decode('utf-8'))
    assert [sorted(one) for one in objects] == [sorted(summary.COLUMNS)] * 2
    assert objects[0]['run'] == NAME and objects[0]['best_accuracy'] is None
    assert objects[1]['lowest_test_loss_iteration'] == 0
