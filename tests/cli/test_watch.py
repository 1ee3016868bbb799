"""plot --watch for real: a log that grows while the command runs, read in
a fresh process headless (the image and the summary rewritten) and on a
private X server (the window redrawn in place), and Ctrl-C, which ends
--watch with exit 0 and a plain plot with a window open with exit 130,
the image on disk whole either way."""
from __future__ import division

import json
import os
import signal
import time

import pytest
from PIL import Image, ImageChops, ImageStat

from support.plot_support import finish, run_command, start_command
from support import real_log
from support.console_logs import training_console_log, write_bytes

HEADER = b'NumIters,Seconds,LearningRate,loss\r\n'
POLL_SECONDS = 0.5
# New rows show within two polls, and the redraw they bring takes its time
# too: up to a second on a loaded machine (the window's Tk drawing above
# all), which the bound leaves room for.
SHOWN_WITHIN_SECONDS = 2 * POLL_SECONDS + 1.0


def rows(first, last, loss=lambda iteration: 2.0 / (1 + iteration / 1000.0)):
    """Training rows every 100 iterations from first to last (inclusive)."""
    return b''.join(b'%d.0,%.1f,0.01,%.6f\r\n' % (iteration, iteration / 10.0, loss(iteration))
                    for iteration in range(first, last + 1, 100))


def append(path, data):
    with open(path, 'ab') as log_file:
        log_file.write(data)


def wait_for(condition, timeout, step=0.02):
    """Polls condition() until it gives something true; returns that and
    the seconds it took, or fails after timeout."""
    start = time.time()
    while True:
        result = condition()
        if result:
            return result, time.time() - start
        if time.time() - start > timeout:
            pytest.fail('nothing within %s s' % timeout)
        time.sleep(step)


def summary_of(path):
    """The summary file's one row, or None while it is not there."""
    try:
        with open(path) as summary_file:
            return json.load(summary_file)[0]
    except (EnvironmentError, ValueError):
        return None


def valid_png(path):
    image = Image.open(path)
    image.load()
    return image.format == 'PNG'


@pytest.fixture
def growing_log(tmpdir):
    path = str(tmpdir.join('run.train'))
    with open(path, 'wb') as log_file:
        log_file.write(HEADER + rows(0, 900))
    return path


def stop(process):
    """Ctrl-C, as a terminal sends it; the process's (status, out, err)."""
    process.send_signal(signal.SIGINT)
    return finish(process, timeout=30)


def kill_if_running(process):
    if process.poll() is None:
        process.kill()
        process.wait()


def test_watch_headless_follows_the_log(growing_log, tmpdir):
    image, summary = str(tmpdir.join('run.png')), str(tmpdir.join('run.json'))
    process = start_command(['plot', growing_log, '--watch', str(POLL_SECONDS), '--no-show',
                             '--out', image, '--summary', summary])
    try:
        wait_for(lambda: summary_of(summary), 30)
        assert summary_of(summary)['iterations'] == 900 and valid_png(image)

        def iterations_become(count):
            row = summary_of(summary)
            return row is not None and row['iterations'] == count and row

        # Rows appended, the last one not yet complete: the complete ones
        # show within two polls, the partial one waits for its end.
        before = open(image, 'rb').read()
        append(growing_log, rows(1000, 1400) + b'1500.0,150')
        row, seconds = wait_for(lambda: iterations_become(1400), 10)
        assert seconds <= SHOWN_WITHIN_SECONDS
        assert open(image, 'rb').read() != before and valid_png(image)
        # The line completed, then a run resumed from the snapshot at 1200:
        # its rows replace those at or past 1200.
        append(growing_log, b'.0,0.01,0.5\r\n' + rows(1200, 1300, loss=lambda iteration: 9.0))
        row, seconds = wait_for(lambda: iterations_become(1300), 10)
        assert row['last_train_loss'] == 9.0
        # A log replaced by a new one (a new run under the same name)
        # starts over.
        replacement = growing_log + '.new'
        with open(replacement, 'wb') as log_file:
            log_file.write(HEADER + rows(0, 200, loss=lambda iteration: 7.0))
        os.rename(replacement, growing_log)
        row, seconds = wait_for(lambda: iterations_become(200), 10)
        assert row['last_train_loss'] == 7.0
        status, out, err = stop(process)
    finally:
        kill_if_running(process)
    assert (status, err) == (0, '')
    assert out.splitlines()[0] == image
    assert valid_png(image)
    assert sorted(os.listdir(str(tmpdir))) == ['run.json', 'run.png', 'run.train']


def screen_environment(xvfb, tmpdir):
    """The user's environment on the X server: no backend chosen, so the
    command picks the window one as it does for a user at a desktop."""
    return {'DISPLAY': xvfb.display, 'MPLBACKEND': None,
            'MPLCONFIGDIR': str(tmpdir.mkdir('mplconfig'))}


# plot's window is titled with the names of its runs.
WINDOW = 'run'


def settled_window(xvfb, process):
    """The figure's window once it has its size: matplotlib 3 resizes a new
    window to the screen's pixel density a moment after it first shows."""
    window = xvfb.wait_for_window(WINDOW, process)
    while True:
        time.sleep(2 * POLL_SECONDS)
        now = xvfb.windows().get(WINDOW)
        if now == window:
            return window
        window = now


def window_picture(xvfb, window):
    window_id, x, y, width, height = window
    return xvfb.screenshot().crop((x, y, x + width, y + height))


def mean_difference(image, other):
    return sum(ImageStat.Stat(ImageChops.difference(image, other)).mean) / 3


def test_watch_redraws_the_window_in_place(xvfb, growing_log, tmpdir):
    image = str(tmpdir.join('run.png'))
    process = start_command(['plot', growing_log, '--watch', str(POLL_SECONDS), '--out', image],
                            env=screen_environment(xvfb, tmpdir))
    try:
        window = settled_window(xvfb, process)
        picture = window_picture(xvfb, window)
        assert len(picture.getcolors(1 << 16) or ()) > 50, 'the window is blank'
        assert process.poll() is None
        append(growing_log, rows(1000, 3000, loss=lambda iteration: 6.0))
        changed, seconds = wait_for(
            lambda: mean_difference(window_picture(xvfb, window), picture) > 1, 10)
        assert seconds <= SHOWN_WITHIN_SECONDS
        # Redrawn in place: the same window, where it was.
        assert xvfb.windows()[WINDOW] == window
        status, out, err = stop(process)
    finally:
        kill_if_running(process)
    assert (status, err) == (0, '')
    assert valid_png(image)


def test_closing_the_window_ends_watch(xvfb, growing_log, tmpdir):
    process = start_command(['plot', growing_log, '--watch', str(POLL_SECONDS), '--out',
                             str(tmpdir.join('run.png'))], env=screen_environment(xvfb, tmpdir))
    try:
        window = xvfb.wait_for_window(WINDOW, process)
        xvfb.close_window(window[0])
        status, out, err = finish(process, timeout=30)
    finally:
        kill_if_running(process)
    assert (status, err) == (0, '')


def test_ctrl_c_with_the_window_open_ends_with_130(xvfb, growing_log, tmpdir):
    image = str(tmpdir.join('run.jpg'))
    process = start_command(['plot', growing_log, '--out', image],
                            env=screen_environment(xvfb, tmpdir))
    try:
        xvfb.wait_for_window(WINDOW, process)
        status, out, err = stop(process)
    finally:
        kill_if_running(process)
    assert (status, out.splitlines()[0], err) == (130, image, '')
    assert Image.open(image).format == 'JPEG'


def real_console_log():
    with open(real_log('raw/resumed-tiny.log'), 'rb') as source:
        return source.read()


@pytest.mark.parametrize('console_text, cut_at, iterations_before, iterations_whole', [
    (real_console_log, b'Iteration 9300', 9200, 10000),
    (training_console_log, b'Iteration 15000', 14900, 29900),
], ids=['real', 'made-up'])
def test_watch_follows_a_console_log_written_in_pieces(tmpdir, console_text, cut_at,
                                                       iterations_before, iterations_whole):
    # A console log, written again bit by bit, pieces cut mid-line: once it
    # is whole, the watched summary is that of the whole log.
    text = console_text()
    whole_log = write_bytes(tmpdir.join('whole.log'), text)
    log, summary = str(tmpdir.join('live.log')), str(tmpdir.join('live.json'))
    first_part = text.index(cut_at)
    with open(log, 'wb') as log_file:
        log_file.write(text[:first_part])
    process = start_command(['plot', log, '--watch', str(POLL_SECONDS), '--no-show',
                             '--summary', summary, '--out', str(tmpdir.join('live.png'))])
    try:
        row, seconds = wait_for(lambda: summary_of(summary), 30)
        assert row['iterations'] == iterations_before
        rest = text[first_part:]
        for start in range(0, len(rest), len(rest) // 3 + 1):
            append(log, rest[start:start + len(rest) // 3 + 1])
            time.sleep(POLL_SECONDS / 2)
        whole, seconds = wait_for(lambda: (lambda row: row and row['iterations'] == iterations_whole and row)(
            summary_of(summary)), 10)
        status, out, err = stop(process)
    finally:
        kill_if_running(process)
    assert (status, err) == (0, '')
    status, out, err = run_command(['summary', whole_log, '--summary',
                                    str(tmpdir.join('whole.json'))])
    assert status == 0
    expected = summary_of(str(tmpdir.join('whole.json')))
    assert whole == dict(expected, run='live')


def test_the_rows_followed_are_kept_column_by_column_and_equal_one_read(tmpdir):
    # Each poll's passes over a column (the page's data of serve, the
    # figure of --watch) read it several times faster side by side.
    import numpy
    import pandas
    from log import reader
    from log.cli.run_paths import RunPath
    from log.cli.watch import WatchedRun
    text = training_console_log(iterations=400)
    path = str(tmpdir.join('run.log'))
    watched = None
    settled = None
    for cut in (len(text) // 4, len(text) // 2, 3 * len(text) // 4, len(text)):
        write_bytes(tmpdir.join('run.log'), text[:cut])
        if watched is None:
            watched = WatchedRun(RunPath(path, path))
        watched.poll()
        for table in (watched.train, watched.test):
            assert all(table[column].values.flags['C_CONTIGUOUS'] for column in table.columns)
        if settled is None:
            # Between polls the rows get room for later ones: the polls
            # after write their rows there, copying none of these.
            watched.settle()
            assert watched.drawn_train is watched.train
            settled = watched.train
    assert len(watched.train.index) > len(settled.index)
    assert numpy.shares_memory(watched.train['NumIters'].values, settled['NumIters'].values)
    whole = reader.read(path)
    for followed, read in ((watched.train, whole.train), (watched.test, whole.test)):
        pandas.testing.assert_frame_equal(followed.reset_index(drop=True),
                                          read.reset_index(drop=True))
        assert not numpy.isnan(followed.values).all()


def test_a_growing_table_equals_its_rows_joined_and_keeps_the_tables_it_gave():
    import numpy
    import pandas
    from log.cli.watch import GrowingTable
    columns = ['NumIters', 'Seconds', 'loss']

    def rows(first, count):
        values = numpy.arange(first, first + count, dtype=numpy.float64)
        return pandas.DataFrame({'NumIters': values, 'Seconds': values / 2, 'loss': -values},
                                columns=columns)

    growing = GrowingTable(rows(0, 3))
    given = [growing.table.copy()]
    tables = [growing.table]
    # Past the room more than once, by a row and by many.
    for first, count in ((3, 1), (4, GrowingTable.LEAST_ROOM), (4 + GrowingTable.LEAST_ROOM, 5000)):
        assert growing.extend(rows(first, count))
        tables.append(growing.table)
        given.append(growing.table.copy())
    total = 4 + GrowingTable.LEAST_ROOM + 5000
    pandas.testing.assert_frame_equal(growing.table, rows(0, total))
    for table, copy in zip(tables, given):
        pandas.testing.assert_frame_equal(table, copy)
    # Rows of other columns are not taken.
    other = rows(total, 2).rename(columns={'loss': 'accuracy'})
    assert not growing.extend(other)
    assert not growing.extend(rows(total, 2).astype({'loss': numpy.float32}))
    pandas.testing.assert_frame_equal(growing.table, rows(0, total))
