"""TensorBoard event runs given to the commands: a logdir of runs written by
tensorboardX, one run per folder named as TensorBoard names it; Keras'
train/ and validation/ as one run; a broken record told in one warning
while the command still draws; a run without a scalar one line of error;
and plot --watch following an event file as it grows, a record written in
pieces waited for."""
from __future__ import division

import os
import sys

import pytest

from log import curves, runs
from log.drawing.layout import Layout, Options
from support.event_records import event, record, scalar, version_record
from support.plot_support import run_command, start_command

from test_watch import append, kill_if_running, stop, summary_of, valid_png, wait_for

needs_tensorboardx = pytest.mark.skipif(sys.version_info[0] < 3,
                                        reason='tensorboardX writes event files on Python 3 only')


def points(step, wall_time=None, **values):
    """The record of one step's scalars, tags in the order of their names."""
    return record(event(wall_time=1000.0 + step if wall_time is None else wall_time, step=step,
                        summary=[scalar(tag, value) for tag, value in sorted(values.items())]))


def write_events(folder, data, seconds=1):
    if not os.path.isdir(folder):
        os.makedirs(folder)
    path = os.path.join(folder, 'events.out.tfevents.%d.host' % seconds)
    with open(path, 'wb') as stream:
        stream.write(data)
    return path


def summary_rows(out):
    """{run: its cells} of the summary table that a command printed."""
    lines = out.splitlines()
    heading = lines.index(next(line for line in lines if line.startswith('run ')))
    rows = {}
    for line in lines[heading + 1:]:
        cells = line.split()
        if len(cells) != 8:
            break
        rows[cells[0]] = cells[1:]
    return rows


@needs_tensorboardx
def test_a_logdir_of_tensorboardx_runs_is_one_run_per_folder(tmpdir):
    import tensorboardX
    for run, loss_scale in (('adam', 1.0), ('sgd/lr0.1', 2.0), ('sgd/lr0.01', 3.0)):
        writer = tensorboardX.SummaryWriter(logdir=str(tmpdir.join(run)))
        for step in range(0, 500, 100):
            writer.add_scalar('train/loss', loss_scale / (step + 1), step, walltime=50.0 + step)
            writer.add_scalar('val/accuracy', step / 1000.0, step, walltime=50.0 + step)
        writer.close()
    image = str(tmpdir.join('runs.png'))
    status, out, err = run_command(['plot', str(tmpdir), '--no-show', '--out', image])
    assert (status, err) == (0, '')
    assert valid_png(image)
    rows = summary_rows(out)
    assert sorted(rows) == ['adam', 'sgd/lr0.01', 'sgd/lr0.1']
    # iterations, best accuracy at 400, last training loss, 100 iterations a second.
    assert rows['sgd/lr0.1'][:3] == ['400', '0.4', '400']
    assert float(rows['sgd/lr0.1'][5]) == pytest.approx(2.0 / 401)
    assert float(rows['adam'][6]) == pytest.approx(1.0)


def keras_run(folder):
    """A run as Keras writes it: epoch_* tags in train/ and in validation/."""
    write_events(os.path.join(folder, 'train'), version_record() + b''.join(
        points(epoch, epoch_loss=1.0 / (epoch + 1), epoch_lr=0.01) for epoch in range(4)))
    write_events(os.path.join(folder, 'validation'), version_record() + b''.join(
        points(epoch, epoch_loss=2.0 - epoch / 4.0, epoch_accuracy=0.5 + epoch / 8.0)
        for epoch in range(4)), seconds=2)


def test_keras_train_and_validation_folders_are_one_run(tmpdir):
    keras_run(str(tmpdir.join('logs', 'fit')))
    status, out, err = run_command(['summary', str(tmpdir.join('logs')),
                                    '--summary', str(tmpdir.join('s.json'))])
    assert (status, err) == (0, '')
    row = summary_of(str(tmpdir.join('s.json')))
    assert row['run'] == 'fit'
    assert (row['best_accuracy'], row['best_accuracy_iteration']) == (0.875, 3)
    assert (row['lowest_test_loss'], row['last_train_loss']) == (1.25, 0.25)
    assert (row['lowest_test_loss_name'], row['last_train_loss_name']) == ('epoch_loss',
                                                                           'epoch_loss')
    # The two epoch_loss series: one of each table, the learning rate no series.
    assert sorted((metric['table'], metric['name']) for metric in row['metrics']) == [
        ('test', 'epoch_accuracy'), ('test', 'epoch_loss'), ('train', 'epoch_loss')]


def test_tags_that_end_in_their_phase_are_the_metric_before_it(tmpdir):
    # PyTorch's TensorBoard writer names them so: Loss/train, Loss/test.
    path = write_events(str(tmpdir.join('run')), version_record() + b''.join(
        points(step, **dict([('Loss/train', 2.0 / (step + 1))] + (
            [('Loss/test', 3.0 / (step + 1)), ('Accuracy/test', step / 1000.0)]
            if step % 200 == 0 else [])))
        for step in range(0, 1000, 100)))
    status, out, err = run_command(['summary', path, '--summary', str(tmpdir.join('s.json'))])
    assert (status, err) == (0, '')
    row = summary_of(str(tmpdir.join('s.json')))
    # The values as float32 holds them.
    assert [row[key] for key in ('best_accuracy', 'best_accuracy_iteration', 'lowest_test_loss',
                                 'lowest_test_loss_iteration', 'last_train_loss')] == [
        pytest.approx(0.8, rel=1e-6), 800, pytest.approx(3.0 / 801, rel=1e-6), 800,
        pytest.approx(2.0 / 901, rel=1e-6)]
    assert (row['best_accuracy_name'], row['lowest_test_loss_name'],
            row['last_train_loss_name']) == ('Accuracy/test', 'Loss/test', 'Loss/train')
    # One panel of the loss of both phases, one of the accuracy.
    read = runs.read(path)
    layout = Layout([curves.RunCurves(read.name, read.train, read.test)], Options())
    assert [panel.title() for panel in layout.panels] == ['Loss (training and test)',
                                                          'Accuracy (test)']
    assert [panel.kind for panel in layout.panels] == ['lower', 'higher']


@pytest.mark.parametrize('given', ['logs', 'logs/fit', 'logs/fit/train'])
def test_a_keras_run_is_named_after_its_run_folder(given, tmpdir):
    keras_run(str(tmpdir.join('logs', 'fit')))
    status, out, err = run_command(['summary', str(tmpdir.join(*given.split('/')))])
    assert (status, err) == (0, '')
    assert list(summary_rows(out)) == ['fit']


def test_a_checksum_that_fails_is_one_warning_and_the_run_is_drawn(tmpdir):
    first = version_record() + points(0, loss=1.0) + points(10, loss=0.5)
    broken = bytearray(first + points(20, loss=0.25) + points(30, loss=0.125))
    # A bit of the third step's payload flipped.
    broken[len(first) + 14] ^= 0x01
    path = write_events(str(tmpdir.join('run')), bytes(broken))
    image = str(tmpdir.join('run.png'))
    status, out, err = run_command(['plot', path, '--no-show', '--out', image])
    assert status == 0 and valid_png(image)
    assert err == ("warning: %s: byte %d: the record's data fails its checksum; the file is "
                   "read up to there\n" % (path, len(first)))
    assert summary_rows(out)['run'][:1] == ['10']


@pytest.mark.parametrize('data', [
    version_record(),
    version_record() + record(event(wall_time=2.0, step=1, summary=[])),
    b'',
], ids=['version record alone', 'an event without values', 'empty'])
@pytest.mark.parametrize('given', ['file', 'folder'])
def test_an_event_run_without_a_scalar_is_one_line_and_exit_1(data, given, tmpdir):
    path = write_events(str(tmpdir.join('run')), data)
    named = path if given == 'file' else os.path.dirname(path)
    status, out, err = run_command(['summary', named])
    assert (status, out) == (1, '')
    assert err == 'python -m log summary: error: %s: no scalar in its event files\n' % named


def test_plot_watch_follows_a_growing_event_file(tmpdir):
    records = [points(step, loss=1.0 / (step + 1), val_loss=2.0 / (step + 1))
               for step in range(0, 1000, 100)]
    path = write_events(str(tmpdir.join('run')), version_record() + b''.join(records[:3]))
    image, summary = str(tmpdir.join('run.png')), str(tmpdir.join('run.json'))
    process = start_command(['plot', path, '--watch', '0.2', '--no-show', '--out', image,
                             '--summary', summary])
    try:
        wait_for(lambda: summary_of(summary), 30)
        assert summary_of(summary)['iterations'] == 200

        def iterations_become(count):
            row = summary_of(summary)
            return row is not None and row['iterations'] == count and row

        # Two records whole and the next one half written: the whole ones
        # show, the half one waits for the rest of its bytes.
        fourth_half = len(records[5]) // 2
        append(path, records[3] + records[4] + records[5][:fourth_half])
        wait_for(lambda: iterations_become(400), 10)
        append(path, records[5][fourth_half:] + b''.join(records[6:]))
        row, _ = wait_for(lambda: iterations_become(900), 10)
        assert row['lowest_test_loss'] == pytest.approx(2.0 / 901)
        status, out, err = stop(process)
    finally:
        kill_if_running(process)
    assert (status, err) == (0, '')
    assert valid_png(image)


def test_the_rows_of_a_run_read_whole_at_every_poll_are_not_copied_between_polls(tmpdir):
    # An event run's follower gives all its rows at every poll that finds
    # points: room after them would be copied for nothing, after the polls
    # that found some and after those that found none.
    from log.cli.run_paths import RunPath
    from log.cli.watch import WatchedRun
    folder = str(tmpdir.join('run'))
    path = write_events(folder, version_record() + b''.join(
        points(step, loss=1.0 / (step + 1)) for step in range(5)))
    watched = WatchedRun(RunPath(folder, folder))
    for step in (5, 6):
        for changed in (True, False):
            assert watched.poll() is changed
            rows = watched.train
            watched.settle()
            assert watched.train is rows and watched.drawn_train is rows
        with open(path, 'ab') as stream:
            stream.write(points(step, loss=1.0 / (step + 1)))
    assert list(watched.train['NumIters']) == [0.0, 1.0, 2.0, 3.0, 4.0, 5.0]
