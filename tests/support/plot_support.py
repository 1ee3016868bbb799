"""Logs for the tests of the curves command: tables built in the tests,
big parsed logs written fast, and a directory in which writing fails."""
from __future__ import division

import errno
import io
import json
import os
import resource
import signal
import subprocess
import sys

import numpy
import pandas
import pytest

from log import curves
from support import PACKAGE_DIR, child_environment, communicate_in_time

TRAIN_HEADER = b'NumIters,Seconds,LearningRate,loss\r\n'


def table(iterations, seconds=None, learning_rate=0.01, **outputs):
    """A DataFrame as the reader returns it: NumIters, Seconds,
    LearningRate, then the outputs by name (in the order of their names)."""
    iterations = numpy.asarray(iterations, dtype=float)
    columns = [('NumIters', iterations),
               ('Seconds', iterations / 10.0 if seconds is None else seconds),
               ('LearningRate', numpy.broadcast_to(learning_rate, iterations.shape))]
    columns += sorted(outputs.items())
    return pandas.DataFrame(dict((name, numpy.asarray(values, dtype=float))
                                 for name, values in columns),
                            columns=[name for name, values in columns])


def run(name, train, test=None):
    return curves.RunCurves(name, train, test)


# The four decimal digits of 0 to 9999, as ASCII bytes.
FOUR_DIGITS = numpy.array([list(b'%04d' % number) for number in range(10000)], dtype=numpy.uint8) \
    if sys.version_info[0] >= 3 else \
    numpy.array([[ord(c) for c in '%04d' % number] for number in range(10000)], dtype=numpy.uint8)


def digits(values, width):
    """The decimal digits of non-negative integers below 10**width (width
    a multiple of 4), as ASCII bytes: a (len(values), width) uint8 array,
    made four digits at a time from a table."""
    result = numpy.empty((len(values), width), dtype=numpy.uint8)
    remaining = numpy.array(values, dtype=numpy.int64)
    for position in range(width - 4, -1, -4):
        result[:, position:position + 4] = FOUR_DIGITS[remaining % 10000]
        remaining //= 10000
    return result


def write_spiky_train_log(path, rows, spike_row, seed=0):
    """A parsed training log of `rows` rows written without a Python loop:
    iteration k, Seconds k + 0.5, a learning rate of 0.01 and a loss of
    1.0xx (noise) but 5.000 at spike_row. Fixed-width fields, CRLF lines."""
    random = numpy.random.RandomState(seed)
    iterations = numpy.arange(rows)
    line = numpy.frombuffer(b'00000000.0,00000000.5,0.01,1.000\r\n', dtype=numpy.uint8)
    body = numpy.empty((rows, len(line)), dtype=numpy.uint8)
    body[:] = line
    body[:, 0:8] = digits(iterations, 8)
    body[:, 11:19] = body[:, 0:8]
    body[:, 28:32] = digits(random.randint(0, 100, rows), 4)
    body[:, 28:30] = numpy.frombuffer(b'.0', dtype=numpy.uint8)
    body[spike_row, 27:32] = numpy.frombuffer(b'5.000', dtype=numpy.uint8)
    with open(path, 'wb') as log_file:
        log_file.write(TRAIN_HEADER)
        log_file.write(body.tobytes())
    return path


def run_command(arguments, cwd=None, env=None, timeout=120.0, preexec_fn=None):
    """`python -m log ARGUMENTS` in a fresh interpreter of this environment,
    drawing off screen unless env says otherwise; (status, stdout, stderr)
    as text."""
    process = start_command(arguments, cwd=cwd, env=env, preexec_fn=preexec_fn)
    return finish(process, timeout)


def start_command(arguments, cwd=None, env=None, preexec_fn=None):
    """`python -m log ARGUMENTS` started; env as child_environment takes it
    (a value of None removes a variable)."""
    def prepare_child():
        # Ctrl-C reaches the command as it does from a terminal, even where
        # the tests themselves run with SIGINT ignored (a background job of a
        # shell): an ignored SIGINT is inherited, and Python then installs no
        # KeyboardInterrupt handler.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        if preexec_fn is not None:
            preexec_fn()
    # `-m log` imports the package of the directory it starts in first: by
    # default the one under test (a sanitizer build's, where there is one).
    return subprocess.Popen([sys.executable, '-m', 'log'] + list(arguments),
                            cwd=PACKAGE_DIR if cwd is None else cwd,
                            env=child_environment(env, pythonpath=PACKAGE_DIR),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=prepare_child)


def finish(process, timeout=120.0):
    out, err = communicate_in_time(process, timeout)
    return process.returncode, out.decode('utf-8'), err.decode('utf-8')


def limit_file_size(size):
    """A preexec_fn under which writing past `size` bytes fails with EFBIG
    (rather than ending the process with SIGXFSZ): a failed write anyone can
    cause, without a full disk."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def write_parsed_run(directory, name='run', rows=200, test_every=10):
    """A run's pair of parsed logs in `directory`, as the converter writes
    them (CRLF lines): `rows` training rows 100 iterations apart and a test
    row every `test_every` of them. Returns the training log's path."""
    train_path = os.path.join(str(directory), name + '.log.train')
    with open(train_path, 'wb') as log_file:
        log_file.write(TRAIN_HEADER)
        for row in range(rows):
            log_file.write(b'%d.0,%.6f,0.01,%.6g\r\n' % (100 * row, 0.4 * row + 0.05,
                                                       2.5 / (row + 1)))
    with open(os.path.join(str(directory), name + '.log.test'), 'wb') as log_file:
        log_file.write(b'NumIters,Seconds,LearningRate,accuracy,loss\r\n')
        for row in range(0, rows, test_every):
            log_file.write(b'%d.0,%.6f,0.01,%.6g,%.6g\r\n' % (100 * row, 0.4 * row + 0.1,
                                                            row / float(rows), 3.0 / (row + 1)))
    return train_path


# A failed write, for the tests that check it leaves nothing: a file size
# limit makes write() fail as a full disk does, without needing one;
# where the tests may mount file systems they also fill a real one. A test
# module imports the fixture failing_directory to use it.

class FailingDirectory(object):
    def __init__(self, path, preexec_fn=None):
        self.path = path
        self.preexec_fn = preexec_fn

    def fill(self):
        """Leaves no room for a byte more (on the small file system)."""
        if self.preexec_fn is not None:
            return
        filler = os.open(os.path.join(self.path, 'filler'), os.O_WRONLY | os.O_CREAT)
        try:
            while True:
                os.write(filler, b'x' * 512)
        except EnvironmentError as error:
            assert error.errno == errno.ENOSPC
        finally:
            os.close(filler)


@pytest.fixture(params=['file-size-limit', 'full-disk'])
def failing_directory(request, tmpdir):
    """A directory in which writing any file fails, once filled."""
    if request.param == 'file-size-limit':
        return FailingDirectory(str(tmpdir.mkdir('limited')), limit_file_size(64))
    mount_point = str(tmpdir.mkdir('full'))
    if os.geteuid() != 0 or subprocess.call(['mount', '-t', 'tmpfs', '-o', 'size=64k', 'tmpfs',
                                             mount_point], stderr=subprocess.PIPE) != 0:
        pytest.skip('cannot mount a small file system here (the file-size-limit case '
                    'covers the failed write)')
    request.addfinalizer(lambda: subprocess.call(['umount', mount_point]))
    return FailingDirectory(mount_point)


def read_points_csv(path):
    """A CSV file of export as pandas reads it with every digit: before pandas
    3, whose parser of floats is exact, its default one may miss the last
    bit of a number."""
    exact = {} if int(pandas.__version__.split('.')[0]) >= 3 else {'float_precision': 'round_trip'}
    return pandas.read_csv(path, dtype={'run': str, 'phase': str, 'name': str}, **exact)


def read_points_json_lines(path):
    """A JSON-lines file of export as a DataFrame of its columns, null as
    NaN."""
    with io.open(path, encoding='ascii') as lines:
        rows = [json.loads(line) for line in lines]
    names = ['run', 'phase', 'name']
    columns = dict((name, [row[name] for row in rows]) for name in names)
    for name in ('step', 'epoch', 'seconds', 'value'):
        names.append(name)
        columns[name] = numpy.array([numpy.nan if row[name] is None else row[name]
                                     for row in rows], dtype=float)
    return pandas.DataFrame(columns, columns=names)
