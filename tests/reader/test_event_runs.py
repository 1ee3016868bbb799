"""Event runs in the model of every run: the tables made of the tags' points
(a row per step, the last point of a tag at a step, Seconds from the wall
times, the learning rate, the phases), the kind found by name and by
content, the runs of a logdir and their names, and the follower."""
from __future__ import absolute_import, division, print_function

import os

import pytest

from log import runs
from log.reader import finding
from log.reader.event_runs import EventFollower

from support import format_log
from support.event_records import event, record, scalar, version_record


def points(step, wall_time, **values):
    return record(event(wall_time=wall_time, step=step,
                        summary=[scalar(tag, value) for tag, value in sorted(values.items())]))


def write_events(folder, data, seconds=1, name=None):
    if not os.path.isdir(folder):
        os.makedirs(folder)
    path = os.path.join(folder, name or 'events.out.tfevents.%d.host' % seconds)
    with open(path, 'wb') as stream:
        stream.write(data)
    return path


def columns(table):
    """{column: [values]} of a table, NaN as None."""
    return dict((name, [None if value != value else value for value in table[name].tolist()])
                for name in table.columns)


def test_the_tags_share_a_row_per_step_and_every_step_is_kept(tmpdir):
    data = (version_record(90.0) +
            points(0, 100.0, loss=4.0, lr=0.5) +
            points(10, 101.0, loss=2.0) +
            # Written twice at one step: the last is its value.
            points(10, 102.5, loss=1.5) +
            points(20, 104.0, val_loss=3.0) +
            points(10, 103.0, val_loss=3.5) +
            points(30, 106.0, loss=1.0, lr=0.25, val_loss=2.5))
    run = runs.read(write_events(str(tmpdir), data))
    assert list(run.train.columns) == ['NumIters', 'Seconds', 'LearningRate', 'loss']
    assert columns(run.train) == {'NumIters': [0.0, 10.0, 30.0],
                                  'Seconds': [0.0, 1.0, 6.0],
                                  'LearningRate': [0.5, None, 0.25],
                                  'loss': [4.0, 1.5, 1.0]}
    # The test table's clock is the run's, and its steps in order.
    assert columns(run.test) == {'NumIters': [10.0, 20.0, 30.0], 'Seconds': [3.0, 4.0, 6.0],
                                 'val_loss': [3.5, 3.0, 2.5]}
    assert run.name == os.path.basename(str(tmpdir))


@pytest.mark.parametrize('tags, learning_rate', [
    (['lr'], 'lr'), (['epoch_lr'], 'epoch_lr'), (['learning_rate'], 'learning_rate'),
    (['lr-Adam'], 'lr-Adam'), (['optimizer/lr'], 'optimizer/lr'),
    # Two learning rates: neither is the one.
    (['lr-Adam', 'lr-SGD'], None), (['lr_scale_of_x'], None),
])
def test_the_one_learning_rate_tag_is_the_learning_rate(tags, learning_rate, tmpdir):
    data = version_record() + b''.join(
        points(step, 10.0 + step, loss=1.0, **dict((tag, 0.1) for tag in tags))
        for step in range(2))
    train = runs.read(write_events(str(tmpdir), data)).train
    assert ('LearningRate' in train.columns) == (learning_rate is not None)
    assert sorted(train.columns[2:]) == sorted(
        [tag for tag in tags if tag != learning_rate] + ['loss'] +
        ([] if learning_rate is None else ['LearningRate']))


def test_an_event_file_is_known_by_its_first_record_under_any_name(tmpdir):
    data = version_record() + points(5, 2.0, loss=1.0)
    renamed = write_events(str(tmpdir), data, name='run.bin')
    assert finding.format_kind(renamed) == finding.EVENTS
    assert runs.read(renamed).train['loss'].tolist() == [1.0]
    # The length's checksum broken: no event file, nor any log.
    broken = bytearray(data)
    broken[9] ^= 0x40
    other = write_events(str(tmpdir), bytes(broken), name='other.bin')
    assert finding.format_kind(other) is None


def test_a_logdir_gives_every_run_named_by_its_path_below_it(tmpdir):
    logdir = str(tmpdir.join('logs'))
    one_point = version_record() + points(1, 1.0, loss=1.0)
    for folder in ('', 'a', 'b/c', 'k/train', 'k/validation'):
        write_events(os.path.join(logdir, *folder.split('/')), one_point)
    with open(os.path.join(logdir, 'a', 'notes.txt'), 'w') as notes:
        notes.write('not a log\n')
    found = runs.runs_in_directory(logdir)
    assert [finding.run_name_in(logdir, path) for path in found] == ['logs', 'a', 'b/c', 'k']
    keras = runs.read(found[-1])
    assert (keras.name, len(keras.train), len(keras.test)) == ('k', 1, 1)


def test_a_logdir_is_read_whole_when_it_holds_one_run(tmpdir):
    one_point = version_record() + points(1, 1.0, loss=1.0)
    write_events(str(tmpdir.join('logs', 'deep', 'run')), one_point)
    assert runs.read(str(tmpdir.join('logs'))).name == 'run'
    write_events(str(tmpdir.join('logs', 'other')), one_point)
    with pytest.raises(runs.RunLogError) as raised:
        runs.read(str(tmpdir.join('logs')))
    assert str(raised.value) == ('%s: a logdir of 2 event runs: read each of '
                                 'runs_in_directory(path)' % tmpdir.join('logs'))


def test_the_follower_of_an_event_run_gives_the_run_so_far_and_each_warning_once(tmpdir):
    path = write_events(str(tmpdir), version_record() + points(0, 1.0, loss=2.0))
    follower = runs.Follower(path)
    assert isinstance(follower, EventFollower)
    update = follower.poll()
    assert update.restarted and update.train['loss'].tolist() == [2.0] and update.warnings == []
    nothing = follower.poll()
    assert not nothing.restarted and len(nothing.train.index) == 0
    assert list(nothing.train.columns) == ['NumIters', 'Seconds', 'loss']
    good = points(1, 2.0, loss=1.0)
    broken = bytearray(points(2, 3.0, loss=0.5))
    broken[-1] ^= 0x01
    with open(path, 'ab') as stream:
        stream.write(good + bytes(broken))
    update = follower.poll()
    assert update.train['loss'].tolist() == [2.0, 1.0]
    assert len(update.warnings) == 1 and "data fails its checksum" in update.warnings[0]
    assert follower.poll().warnings == []


def test_keras_validation_logged_twice_is_two_series_each_at_its_own_steps():
    # Keras' validation/ writes each number at the epoch (epoch_*) and again
    # at the batch count (evaluation_*_vs_iterations): both kept as logged.
    run = runs.read(format_log('tensorboard/keras-tf2-train-validation'))
    assert list(run.train.columns) == ['NumIters', 'Seconds', 'LearningRate', 'epoch_loss',
                                       'epoch_accuracy']
    test = run.test
    for metric in ('loss', 'accuracy'):
        epochs = test['epoch_' + metric].notnull()
        batches = test['evaluation_%s_vs_iterations' % metric].notnull()
        assert test['NumIters'][epochs].tolist() == list(range(20))
        assert test['NumIters'][batches].tolist() == [741.0 * epoch for epoch in range(1, 21)]
        assert not (epochs & batches).any()
        assert test['epoch_' + metric][epochs].tolist() == \
            test['evaluation_%s_vs_iterations' % metric][batches].tolist()


@pytest.mark.parametrize('steps', [
    {'loss': [0, 5, 10], 'lr': [0, 5, 10]},  # every tag at every step: the short way
    {'loss': [0, 5, 10], 'lr': [0, 10]},  # one tag more seldom
    {'loss': [0, 5, 5, 10], 'lr': [0, 5, 5, 10]},  # a step logged twice
    {'loss': [10, 0, 5], 'lr': [10, 0, 5]},  # steps out of order
])
def test_a_step_table_is_the_same_made_either_way(monkeypatch, steps):
    import collections
    import numpy
    from log.reader import event_runs
    from log.reader.event_files import EventSeries
    points = collections.OrderedDict(
        (tag, EventSeries(numpy.array(tag_steps, dtype=numpy.int64),
                          100.0 + numpy.arange(len(tag_steps)) * (2.0 if tag == 'lr' else 3.0),
                          numpy.arange(len(tag_steps), dtype=numpy.float64) / 7))
        for tag, tag_steps in steps.items())
    made = event_runs.step_table(points, 100.0)
    monkeypatch.setattr(event_runs, 'shared_rising_steps', lambda every_points: None)
    assert made.equals(event_runs.step_table(points, 100.0))
    assert list(made.columns) == ['NumIters', 'Seconds', 'LearningRate', 'loss']
