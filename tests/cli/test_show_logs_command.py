"""The old form, python -m log TRAIN [TEST] [--scale N] [--no-show]: it
still hands its arguments to show_logs as they are, and now tells the user
what show_logs will misread, prints the image path before a window opens
and treats --scale below 1 as a usage error."""
from __future__ import division

import errno
import os
import resource
import select
import subprocess
import sys
import threading

import pytest

from log import cli
from log import curvedeck
from support.plot_support import finish, run_command, start_command, write_parsed_run
from support import PACKAGE_DIR, child_environment, real_log
from support.leak_check import under_address_sanitizer

SHOW_LOGS_READS = ('not the NumIters,Seconds,LearningRate,loss that show_logs reads by '
                   'position, so the training curves may be wrong; `python -m log plot` reads '
                   'the columns by name')
FIVE_COLUMNS = ('TRAIN: the header is NumIters,Seconds,LearningRate,accuracy,loss, '
                + SHOW_LOGS_READS)
ONE_POINT = '%s: --scale 10 leaves 1 point of its %d rows; a smaller --scale draws more'
COMMENTED = ('%s:%d: a commented (#) row, on which show_logs fails when --scale picks it; '
             '`python -m log plot` skips such rows')

# What the command says about each real pair, at the default scale.
REAL_WARNINGS = {
    'mnist-lenet': [ONE_POINT % ('TEST', 6)],
    'mnist-allcnn-sgd': [FIVE_COLUMNS],
    'cnn-resume-tiny': [FIVE_COLUMNS, ONE_POINT % ('TRAIN', 10), ONE_POINT % ('TEST', 2)],
    'cnn-concat-commented': [FIVE_COLUMNS, COMMENTED % ('TRAIN', 2), COMMENTED % ('TEST', 23)],
    'cnn-renamed-accuracy': [
        'TRAIN: the header is NumIters,Seconds,LearningRate,accuracy_train,loss, '
        + SHOW_LOGS_READS,
        'TEST: the header is NumIters,Seconds,LearningRate,accuracy_test,loss, not the '
        'NumIters,Seconds,LearningRate,accuracy,loss that show_logs reads by position, so the '
        'test curves may be wrong; `python -m log plot` reads the columns by name'],
}


@pytest.fixture
def pair_directory(tmpdir):
    for pair in REAL_WARNINGS:
        os.symlink(real_log(pair + '.log.train'), str(tmpdir.join(pair + '.log.train')))
    return tmpdir


@pytest.mark.parametrize('pair', sorted(REAL_WARNINGS))
def test_each_warning_is_one_line_and_the_image_is_still_drawn(pair_directory, pair):
    train, test = pair + '.log.train', real_log(pair + '.log.test')
    status, out, err = run_command([train, test, '--no-show'], cwd=str(pair_directory))
    assert (status, out) == (0, train + '.jpg\n')
    expected = ['warning: ' + line.replace('TRAIN', train).replace('TEST', test)
                for line in REAL_WARNINGS[pair]]
    assert err.splitlines() == expected
    assert os.path.exists(str(pair_directory.join(train + '.jpg')))


REPEATED = ('%s:%d: the header line again (logs joined by hand), which show_logs cannot read; '
            '`python -m log plot` reads each part by its header')
TRAIN_HEADER = 'NumIters,Seconds,LearningRate,loss\n'
TRAIN_LINES = ['%d,%d,0.01,%g\n' % (row * 10, row, 2.0 / (row + 1)) for row in range(30)]
TRAIN_ROWS = ''.join(TRAIN_LINES)

# Logs of the tests' own with each layout that show_logs misreads: (the
# training log's text, the warnings about it, at --scale 10).
OWN_LAYOUTS = [
    ('NumIters,Seconds,LearningRate,accuracy,loss\n' +
     ''.join('%d,%d,0.01,0.5,1.5\n' % (row, row) for row in range(30)), [FIVE_COLUMNS]),
    (TRAIN_HEADER + ''.join(TRAIN_LINES[:2] + ['#'] + TRAIN_LINES[2:]), [COMMENTED % ('TRAIN', 4)]),
    (TRAIN_HEADER + TRAIN_ROWS + TRAIN_HEADER + TRAIN_ROWS, [REPEATED % ('TRAIN', 32)]),
    (TRAIN_HEADER + TRAIN_ROWS[:20], [ONE_POINT % ('TRAIN', 2)]),
]


@pytest.mark.parametrize('text, warnings', OWN_LAYOUTS,
                         ids=['five-columns', 'commented', 'joined', 'one-point'])
def test_warnings_about_logs_of_the_tests_own(tmpdir, text, warnings):
    # Whether show_logs then draws or fails, the warnings come first.
    tmpdir.join('own.train').write(text)
    err = run_command(['own.train', '--no-show'], cwd=str(tmpdir))[2]
    assert err.splitlines()[:len(warnings)] == ['warning: ' + line.replace('TRAIN', 'own.train')
                                                for line in warnings]


@pytest.fixture
def own_run(tmpdir):
    """A directory with a run of the tests' own, own.log.train and
    own.log.test, whose layouts draw without a warning."""
    write_parsed_run(tmpdir, 'own')
    return tmpdir


def test_a_test_log_that_does_not_exist_is_told(own_run):
    status, out, err = run_command(['own.log.train', 'no-such.test', '--no-show'],
                                   cwd=str(own_run))
    assert (status, out) == (0, 'own.log.train.jpg\n')
    assert err == ('warning: no-such.test: the test log does not exist; only the training '
                   'loss is drawn\n')


@pytest.mark.parametrize('scale', ['0', '-3'])
def test_a_scale_below_one_is_a_usage_error(own_run, scale):
    status, out, err = run_command(['own.log.train', '--scale', scale], cwd=str(own_run))
    assert (status, out) == (2, '')
    assert err.splitlines()[-1] == ('python -m log: error: argument --scale: must be at least '
                                    '1: %s' % scale)


@pytest.mark.parametrize('argv, expected', [
    (['a.train'], ('a.train', '', 10)),
    (['a.train', 'b.test', '--scale', '3'], ('a.train', 'b.test', 3)),
    (['--scale=1', 'a.train', 'no-such.test'], ('a.train', 'no-such.test', 1)),
])
def test_show_logs_gets_the_arguments_as_they_are(monkeypatch, capsys, tmpdir, argv, expected):
    monkeypatch.chdir(tmpdir)
    write_parsed_run(tmpdir, 'own')
    for name in ('a.train', 'b.test'):
        tmpdir.join('own.log.train').copy(tmpdir.join(name))
    calls = []
    monkeypatch.setattr(curvedeck, 'show_logs', lambda *arguments: calls.append(arguments))
    assert cli.main(argv + ['--no-show']) == 0
    assert calls == [expected]
    capsys.readouterr()


def test_the_path_is_printed_before_the_window_opens(xvfb, pair_directory):
    env = {'DISPLAY': xvfb.display, 'MPLBACKEND': None,
           'MPLCONFIGDIR': str(pair_directory.mkdir('mplconfig'))}
    process = start_command(['mnist-allcnn-sgd.log.train'], cwd=str(pair_directory), env=env)
    try:
        window_id = xvfb.wait_for_window('Figure 1', process)[0]
        # The window is up and the path is there to read already.
        assert select.select([process.stdout], [], [], 5)[0]
        assert process.stdout.readline() == b'mnist-allcnn-sgd.log.train.jpg\n'
        assert process.poll() is None
        xvfb.close_window(window_id)
        status, out, err = finish(process, timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert (status, out) == (0, '')
    assert err.startswith('warning: mnist-allcnn-sgd.log.train: the header is')


# Inputs that are no log file, and logs with nothing to draw.

def limit_memory():
    # Reading /dev/zero whole fails here in a second instead of taking the
    # machine's memory. The sanitizers' runtime reserves terabytes of
    # address space at start: there the limit would stop every child.
    if not SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))


SANITIZED = under_address_sanitizer()


NOT_A_FILE = 'a %s, not a log file; save the log to a file and give its name'


@pytest.mark.parametrize('arguments, what', [
    (['/dev/zero'], '/dev/zero: ' + NOT_A_FILE % 'device or socket'),
    (['pipe.train'], 'pipe.train: ' + NOT_A_FILE % 'pipe'),
    (['own.log.train', 'pipe.train'], 'pipe.train: ' + NOT_A_FILE % 'pipe'),
    (['/dev/stdin'], '/dev/stdin: ' + NOT_A_FILE % 'pipe'),
], ids=['dev-zero', 'fifo', 'fifo-test-log', 'stdin-pipe'])
def test_a_pipe_or_a_device_is_refused_before_anything_reads_it(own_run, arguments, what):
    fifo = str(own_run.join('pipe.train'))
    os.mkfifo(fifo)
    # A writer on the pipe and on standard input, as `cat run.train |` is:
    # whatever the command reads of them is gone for show_logs.
    writer = threading.Thread(target=write_to_pipe, args=(fifo,))
    writer.daemon = True
    writer.start()
    read_end, write_end = os.pipe()
    os.write(write_end, own_run.join('own.log.train').read_binary()[:4096])
    os.close(write_end)
    try:
        process = subprocess.Popen(
            [sys.executable, '-m', 'log'] + arguments + ['--no-show'], cwd=str(own_run),
            env=child_environment(None, pythonpath=PACKAGE_DIR), stdin=read_end,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit_memory)
    finally:
        os.close(read_end)
    status, out, err = finish(process, timeout=60)
    assert (status, out, err) == (2, '', 'python -m log: error: %s\n' % what)
    assert not [name for name in os.listdir(str(own_run)) if name.endswith('.jpg')]


def write_to_pipe(path):
    try:
        with open(path, 'wb') as pipe:
            pipe.write(b'NumIters,Seconds,LearningRate,loss\n' + TRAIN_ROWS.encode('ascii'))
    except EnvironmentError:
        pass  # the command closed it unread


@pytest.mark.parametrize('text, warning', [
    ('', 'an empty file, with no header and no rows: there is nothing to draw'),
    ('\n\n', 'an empty file, with no header and no rows: there is nothing to draw'),
    (TRAIN_HEADER, 'a header and no rows: there is nothing to draw'),
], ids=['empty', 'blank-lines', 'header-only'])
def test_a_log_with_nothing_to_draw_is_told(tmpdir, text, warning):
    tmpdir.join('own.train').write(text)
    status, out, err = run_command(['own.train', '--no-show'], cwd=str(tmpdir))
    assert err.splitlines()[0] == 'warning: own.train: ' + warning


def drop_capabilities():
    # As root reads any file: without its capabilities, the permission bits
    # hold for it too.
    return ['setpriv', '--bounding-set=-all', '--'] if os.geteuid() == 0 else []


@pytest.mark.parametrize('make, arguments, error', [
    (lambda d: d.mkdir('a-directory'), ['a-directory'], (errno.EISDIR, 'a-directory')),
    (lambda d: d.mkdir('a-directory'), ['own.log.train', 'a-directory'],
     (errno.EISDIR, 'a-directory')),
    (lambda d: None, ['missing.train'], (errno.ENOENT, 'missing.train')),
    (lambda d: d.join('own.log.train').chmod(0), ['own.log.train'],
     (errno.EACCES, 'own.log.train')),
], ids=['directory', 'directory-test-log', 'missing', 'unreadable'])
def test_a_log_that_cannot_be_opened_is_one_line_alike_on_every_python(own_run, make, arguments,
                                                                      error):
    make(own_run)
    number, path = error
    process = subprocess.Popen(
        drop_capabilities() + [sys.executable, '-m', 'log'] + arguments + ['--no-show'],
        cwd=str(own_run), env=child_environment(None, pythonpath=PACKAGE_DIR),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    status, out, err = finish(process)
    # The exception open() raises, as Python names it: IOError on 2.7.
    kind = type(EnvironmentError(number, '')).__name__ if sys.version_info[0] > 2 else 'IOError'
    assert (status, out, err) == (1, '', '%s: [Errno %d] %s: %r\n'
                                  % (kind, number, os.strerror(number), path))
