"""plot --watch on a log cut back as its run starts again (`train > run.log`
empties the file, then writes the new run into it): the watch goes on, and
draws the new run once it has rows, as it does for a log replaced by a
new file."""
from __future__ import division

import time

import pytest

from support.console_logs import training_console_log, write_bytes
from support.plot_support import finish, start_command
from test_watch import append, kill_if_running, stop, summary_of, valid_png, wait_for

POLL_SECONDS = 0.2
PARSED_HEADER = b'NumIters,Seconds,LearningRate,loss\r\n'


def parsed_run(rows):
    return PARSED_HEADER + b''.join(b'%d.0,%.1f,0.01,%.4f\r\n' % (100 * row, row / 10.0, 1.0 / (row + 1))
                                    for row in range(rows))


def console_head(log):
    """What a console log prints before its first row: the lines up to its
    first iteration."""
    return log[:log.index(b'Iteration 0')]


@pytest.mark.parametrize('name, first_run, new_run, left, new_iterations', [
    ('run.log', training_console_log(40), training_console_log(15), lambda run: b'', 1400),
    ('run.log', training_console_log(40), training_console_log(15), console_head, 1400),
    ('run.log.train', parsed_run(40), parsed_run(12), lambda run: PARSED_HEADER, 1100),
], ids=['console-emptied', 'console-cut-to-its-head', 'parsed-cut-to-its-header'])
def test_watch_starts_over_on_a_log_cut_back(tmpdir, name, first_run, new_run, left, new_iterations):
    log = write_bytes(tmpdir.join(name), first_run)
    image, summary = str(tmpdir.join('x.png')), str(tmpdir.join('x.json'))
    process = start_command(['plot', log, '--watch', str(POLL_SECONDS), '--no-show', '--out', image,
                             '--summary', summary])
    try:
        first, seconds = wait_for(lambda: summary_of(summary), 30)
        # Both first runs have 40 rows, 100 iterations apart.
        assert first['iterations'] == 3900
        drawn_first = open(image, 'rb').read()
        # Opened for writing, as the shell does for `>`: the same file, cut.
        with open(log, 'wb') as log_file:
            log_file.write(left(new_run))
        # Several polls of the file without a row.
        time.sleep(5 * POLL_SECONDS)
        assert process.poll() is None, finish(process)[2]
        append(log, new_run[len(left(new_run)):])
        wait_for(lambda: (summary_of(summary) or {}).get('iterations') == new_iterations, 10)
        status, out, err = stop(process)
    finally:
        kill_if_running(process)
    assert (status, err) == (0, '')
    assert out.splitlines()[0] == image
    drawn_last = open(image, 'rb').read()
    assert drawn_last != drawn_first and valid_png(image)
