"""The commands on a console log that holds two runs (the log of another
net's run appended to that of an earlier one): each draws and summarises
the last run by its own columns and says so in one warning line; parse
writes both runs, and its pair reads as the log does; --watch draws the
new run of a log that gains one, and tells of it once."""
from __future__ import division

import time

from support.console_logs import console_log, short_run, two_runs_log, write_bytes
from support.plot_support import run_command, start_command
from test_watch import append, kill_if_running, stop, summary_of, valid_png, wait_for

SEEN = 'holds 2 runs (new training outputs loss_c, loss_f as the iterations fall back from 400 to 0)'
# The summary row of the second run: 200 iterations, no accuracy, its
# lowest test loss_c (2 at iteration 0) and its last training loss_c.
SECOND_RUN_ROW = ['run', '200', '-', '-', '2', '0', '2.2', '100']


def summary_row(out):
    """The one run's row: the line under the table's header (the names of
    the columns used follow it)."""
    lines = out.splitlines()
    header = [index for index, line in enumerate(lines) if line.startswith('run ')][0]
    return lines[header + 1].split()


def test_summary_and_plot_tell_of_the_runs_and_give_the_last(tmpdir):
    log = write_bytes(tmpdir.join('run.log'), two_runs_log())
    status, out, err = run_command(['summary', log])
    assert (status, summary_row(out)) == (0, SECOND_RUN_ROW)
    assert err.splitlines() == ['warning: %s: %s; the last one is summarised' % (log, SEEN)]
    image = str(tmpdir.join('run.png'))
    status, out, err = run_command(['plot', log, '--no-show', '--out', image, '--lr'])
    assert (status, summary_row(out)) == (0, SECOND_RUN_ROW)
    assert err.splitlines() == ['warning: %s: %s; the last one is drawn' % (log, SEEN)]
    assert valid_png(image)


def test_parse_writes_both_runs_and_its_pair_reads_as_the_log(tmpdir):
    log = write_bytes(tmpdir.join('run.log'), two_runs_log())
    status, out, err = run_command(['parse', log])
    assert (status, out.splitlines()) == (0, [log + '.train', log + '.test'])
    assert err.splitlines() == ['warning: %s: %s; the parsed logs hold them all, each run under '
                                'its own header' % (log, SEEN)]
    status, out, err = run_command(['summary', log + '.train'])
    assert (status, summary_row(out)) == (0, SECOND_RUN_ROW)
    assert err.splitlines() == ['warning: %s: %s; the last one is summarised' % (log + '.train', SEEN)]


def test_watch_draws_the_new_run_of_a_log_that_gains_one_and_tells_once(tmpdir):
    first_run = console_log(*short_run(1, 5, ['loss'], ['accuracy', 'loss']))
    second_run = two_runs_log()[len(first_run):]
    log = write_bytes(tmpdir.join('run.log'), first_run)
    image, summary = str(tmpdir.join('run.png')), str(tmpdir.join('run.json'))
    process = start_command(['plot', log, '--watch', '0.2', '--no-show', '--out', image,
                             '--summary', summary])
    try:
        first, _ = wait_for(lambda: summary_of(summary), 30)
        assert (first['iterations'], first['best_accuracy']) == (400, 1.4)
        # The new run's start, its first test pass and the iteration line
        # that ends it, a poll, then the rest: its test table shows it
        # before its training table does.
        cut = second_run.index(b'\n', second_run.index(b'Iteration 0, loss')) + 1
        append(log, second_run[:cut])
        time.sleep(1.0)
        append(log, second_run[cut:])
        row, _ = wait_for(lambda: (summary_of(summary) or {}).get('iterations') == 200 and
                          summary_of(summary), 10)
        assert (row['best_accuracy'], row['lowest_test_loss'], row['last_train_loss']) == (
            None, 2.0, 2.2)
        # Several polls more: the warning is not told again.
        time.sleep(1.0)
        assert process.poll() is None
        status, out, err = stop(process)
    finally:
        kill_if_running(process)
    assert status == 0 and valid_png(image)
    assert err.splitlines() == ['warning: %s: %s; the last one is drawn' % (
        log, SEEN.replace('training', 'test'))]
