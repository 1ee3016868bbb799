"""plot --watch on a run that has not begun: a log that is empty, a header
alone or a console log without an iteration is waited for ("waiting for
X"), drawn once it has rows, a status line printed for each poll that
brought rows, and the summary table again when Ctrl-C ends it (exit 0).
A test log alone is followed as an evaluation-only run."""
from __future__ import division

import signal
import threading
import time

import pytest

from support.console_logs import console_log, net_test_block, solving, train_block
from support.plot_support import start_command

POLL_SECONDS = 0.3
TRAIN_HEADER = b'NumIters,Seconds,LearningRate,loss\r\n'
TEST_HEADER = b'NumIters,Seconds,LearningRate,accuracy,loss\r\n'


def train_rows(first, last):
    return b''.join(b'%d.0,%d.0,0.01,%g\r\n' % (iteration, iteration // 10,
                                                100.0 / (iteration + 100))
                    for iteration in range(first, last + 1, 100))


def evaluation_rows(first, last):
    return b''.join(b'%d.0,%d.0,0.01,%g,%g\r\n' % (iteration, iteration // 10,
                                                   iteration / 1000.0, 1.0 - iteration / 1000.0)
                    for iteration in range(first, last + 1, 100))


def console_blocks(first, last):
    blocks = []
    for iteration in range(first, last + 1, 100):
        stamp = '0101 10:00:%02d.000000' % (iteration // 100)
        blocks.append(net_test_block(stamp, iteration, [
            ('accuracy', '%g' % (iteration / 1000.0)), ('loss', '0.5')]))
        blocks.append(train_block(stamp, iteration, [('loss', '%g' % (100.0 / (iteration + 100)))],
                                  lr='0.01'))
    return console_log(*blocks)


# (log name, what it holds at the start, what it gains then, and again, the
# status line of the second gain).
CASES = [
    ('run.train', b'', TRAIN_HEADER + train_rows(0, 100), train_rows(200, 300),
     'run: iteration 300, train loss 0.25'),
    ('run.train', TRAIN_HEADER, train_rows(0, 100), train_rows(200, 300),
     'run: iteration 300, train loss 0.25'),
    ('run.log', console_log(solving('0101 10:00:00.000000')), console_blocks(0, 100),
     console_blocks(200, 300), 'run: iteration 300, train loss 0.25, best accuracy 0.3 '
                               '(accuracy, at 300)'),
    ('lone.log.test', b'', TEST_HEADER + evaluation_rows(0, 100), evaluation_rows(200, 300),
     'lone: iteration 300, best accuracy 0.3 (accuracy, at 300)'),
]


class Lines(object):
    """The lines a stream gives, read in a thread as they come."""

    def __init__(self, stream):
        self.lines = []
        self.thread = threading.Thread(target=self.read, args=(stream,))
        self.thread.daemon = True
        self.thread.start()

    def read(self, stream):
        for line in iter(stream.readline, b''):
            self.lines.append(line.decode('utf-8').rstrip('\n'))

    def wait_for(self, text, timeout=30):
        """The position of the first line that is `text`, once it came."""
        deadline = time.time() + timeout
        while text not in self.lines:
            if time.time() > deadline:
                pytest.fail('no line %r within %s s; lines: %r' % (text, timeout, self.lines))
            time.sleep(0.02)
        return self.lines.index(text)


def append(path, data):
    with open(path, 'ab') as log_file:
        log_file.write(data)


def ended(process, timeout=30):
    deadline = time.time() + timeout
    while process.poll() is None:
        if time.time() > deadline:
            process.kill()
            pytest.fail('still running %s s after Ctrl-C' % timeout)
        time.sleep(0.05)
    return process.returncode


@pytest.mark.parametrize('name, start, first, second, status', CASES,
                         ids=['empty', 'header', 'console-log-without-iteration',
                              'test-log-alone'])
def test_watch_waits_for_a_run_that_has_not_begun(tmpdir, name, start, first, second, status):
    path = str(tmpdir.join(name))
    with open(path, 'wb') as log_file:
        log_file.write(start)
    image = str(tmpdir.join('run.png'))
    process = start_command(['plot', path, '--watch', str(POLL_SECONDS), '--no-show',
                             '--out', image])
    try:
        out = Lines(process.stdout)
        out.wait_for('waiting for %s (no rows yet)' % path)
        time.sleep(3 * POLL_SECONDS)
        assert process.poll() is None
        append(path, first)
        # Drawn once it has rows: the image and the summary table.
        at = out.wait_for(image)
        assert out.lines[:at] == ['waiting for %s (no rows yet)' % path]
        append(path, second)
        out.wait_for(status)
        process.send_signal(signal.SIGINT)
        assert ended(process) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    out.thread.join(10)
    err = process.stderr.read().decode('utf-8')
    assert err == ('' if name != 'lone.log.test' else
                   'warning: %s: a test log without its training log (%s): read as an '
                   'evaluation-only run\n' % (path, path[:-len('.test')] + '.train'))
    # The summary table once more as it ends, at the last iteration.
    lines = out.lines
    table_at = len(lines) - 1 - lines[::-1].index(lines[at + 1])
    assert table_at > lines.index(status)
    assert lines[table_at + 1].split()[:2] == [name.split('.')[0], '300']
