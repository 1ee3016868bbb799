# -*- coding: utf-8 -*-
"""The points of runs as one tidy table (log.curves.points): which cells
are points, under the rule of a resumed run, and the text formats reading
back every digit and every name as it was."""
from __future__ import absolute_import, division, print_function

import time

import numpy
import pytest

from log import runs
from log.curves import points
from support.plot_support import (read_points_csv, read_points_json_lines, run, table,
                                  write_spiky_train_log)


def test_a_point_is_each_number_of_each_series_after_the_rows_a_resumed_run_replaced():
    # Resumed at 200: the first rows at 200 and 300 are replaced.
    train = table([0, 100, 200, 300, 200, 300], learning_rate=0.5,
                  loss=[4.0, numpy.nan, 3.0, 2.0, numpy.inf, 1.0])
    test = table([0, 300], accuracy=[0.25, numpy.nan])
    frame = points.points_frame([run('resumed', train, test)])
    assert list(frame.columns) == list(points.COLUMNS)
    assert list(zip(frame['phase'], frame['name'], frame['step'], frame['value'])) == [
        ('training', 'LearningRate', 0, 0.5), ('training', 'LearningRate', 100, 0.5),
        ('training', 'LearningRate', 200, 0.5), ('training', 'LearningRate', 300, 0.5),
        ('training', 'loss', 0, 4.0), ('training', 'loss', 200, numpy.inf),
        ('training', 'loss', 300, 1.0), ('evaluation', 'accuracy', 0, 0.25)]
    assert list(frame['seconds'][4:7]) == [0.0, 20.0, 30.0]
    assert frame['epoch'].isnull().all() and set(frame['run']) == set(['resumed'])


def test_an_evaluation_only_run_has_evaluation_points_alone():
    test = table([0, 100], accuracy=[0.5, 0.75])
    frame = points.points_frame([run('only-test', table([]), test)])
    assert list(zip(frame['phase'], frame['name'], frame['value'])) == [
        ('evaluation', 'accuracy', 0.5), ('evaluation', 'accuracy', 0.75)]


TRICKY_VALUES = [0.1, 1 / 3.0, 5e-324, 1.7976931348623157e308, -0.0, 2.0 ** 53 + 2, 1e16, -7.0,
                 0.30000000000000004]
NAMES = [u'loss%d, "quoted"', u'top-1 %s\ttab', u'précision/列']


@pytest.mark.parametrize('extension, read', [
    ('.csv', read_points_csv), ('.jsonl', read_points_json_lines)], ids=['csv', 'jsonl'])
def test_the_text_formats_keep_every_digit_and_every_name(tmpdir, monkeypatch, extension, read):
    # Chunks of two: whole numbers in some, fractions in others.
    monkeypatch.setattr(points, 'CHUNK_POINTS', 2)
    steps = numpy.arange(len(TRICKY_VALUES)) * 0.5
    names = [name.encode('utf-8') if str is bytes else name for name in NAMES]
    train = table(steps, seconds=numpy.array(TRICKY_VALUES), **dict(
        (name, TRICKY_VALUES) for name in names))
    runs = [run(names[0], train)]
    path = str(tmpdir.join('points' + extension))
    points.write_points(path, runs)
    expected = points.points_frame(runs)
    back = read(path)
    for column in ('run', 'name'):
        assert [text if isinstance(text, str) else text.encode('utf-8')
                for text in back[column]] == list(expected[column])
    for column in ('step', 'seconds', 'value'):
        numpy.testing.assert_array_equal(back[column].values.astype(float), expected[column])


@pytest.mark.heavy
def test_writing_a_million_points_costs_what_pandas_writing_them_does(tmpdir):
    log_path = write_spiky_train_log(str(tmpdir.join('long.train')), 500 * 1000, 1234)
    read = runs.read(log_path)
    long_runs = [run('long', read.train, read.test)]
    frame = points.points_frame(long_runs)

    def seconds(write, path):
        started = time.time()
        write(str(tmpdir.join(path)))
        return time.time() - started

    # The best of two, in turns, so that a change in the machine's load
    # weighs on both alike.
    exported, by_pandas = [], []
    for _ in range(2):
        exported.append(seconds(lambda path: points.write_points(path, long_runs), 'p.csv'))
        by_pandas.append(seconds(lambda path: frame.to_csv(path, index=False), 'pandas.csv'))
    assert len(frame) == 1000 * 1000  # the learning rate and the loss
    assert min(exported) <= 1.2 * min(by_pandas), (exported, by_pandas)
