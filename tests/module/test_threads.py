"""Calls from 8 Python threads at once: successes and failures of all three
functions, against stand-ins for pd, plt and os that fall back to pandas for
real files. Every call must give its own thread's result or exactly its own
entries, and the entries at one line, whichever thread made them, must all
use one code object from the module's entry cache.

The same run happens once more in a fresh interpreter, whose entry cache is
empty when the threads start, so that the first entry of every line is made
while the other threads are failing at the same lines.
"""
from __future__ import absolute_import, division, print_function

import contextlib
import json
import os
import sys
import threading
import traceback

import pandas as pd

import log.curvedeck as curvedeck
import support
from support.reader_fakes import Column
from support import (PY3, MissingFileError, Namespace, at_show, at_test, at_train, rebound,
                     xrange)

THREADS = 8
CALLS_PER_THREAD = 2000
REAL_READ_EVERY = 100
# Bytecodes between thread switches on 2.7: fewer than the interpreter's
# 100, so that the threads interleave within the module's calls more often
# (the stand-ins are Python code, and pandas releases the lock while it
# parses). Python 3 switches by time, every CHECK_INTERVAL microseconds here
# instead of its 5000.
CHECK_INTERVAL = 50
# The fresh interpreter's run is about the first entries: fewer calls, and
# a switch every few bytecodes (microseconds).
FRESH_CALLS_PER_THREAD = 300
FRESH_CHECK_INTERVAL = 5

get_train_data = curvedeck.get_train_data
get_test_data = curvedeck.get_test_data
show_logs = curvedeck.show_logs


class UnformattableScale(int):
    """Slices like an int, cannot be put into a title."""

    def __format__(self, format_spec):
        raise ZeroDivisionError('format')


class Workload(object):
    """The logs of each thread, as frames held by the stand-in read_csv and
    as real files for pandas."""

    def __init__(self, directory):
        self.frames = {}
        self.existing = set()
        self.real_logs = {}
        for thread in range(THREADS):
            iters = [1000 * thread + row for row in range(40)]
            loss = [thread + row / 100.0 for row in range(40)]
            accuracy = [row / 40.0 for row in range(40)]
            train, test = self.log(thread, 'train'), self.log(thread, 'test')
            self.frames[train] = {'iters': Column(iters), 'loss': Column(loss)}
            self.frames[test] = {'iters': Column(iters), 'accuracy': Column(accuracy),
                                 'loss': Column(loss)}
            self.frames[self.log(thread, 'no-accuracy')] = {'iters': Column(iters),
                                                            'loss': Column(loss)}
            self.frames[self.log(thread, 'wordy')] = {
                'iters': Column(iters), 'loss': Column(loss[:3] + ['a word'] + loss[4:])}
            self.existing.update([test, self.log(thread, 'no-accuracy')])
            path = os.path.join(directory, 'real-%d.train' % thread)
            with open(path, 'w') as log_file:
                log_file.write('NumIters,Seconds,LearningRate,loss\n')
                for row in range(50):
                    log_file.write('%d,%d,0.01,%d.5\n' % (row * 7 + thread, row, thread))
            self.real_logs[thread] = path
        frames = self.frames

        def read_csv(log_file, names):
            frame = frames.get(log_file)
            if frame is not None:
                return frame
            if log_file.startswith('missing'):
                raise IOError('File %s does not exist' % log_file)
            return pd.read_csv(log_file, names=names)

        def to_numeric(values):
            if isinstance(values, list):
                return tuple(float(value) for value in values)
            return pd.to_numeric(values)

        dropped = Namespace()
        panel = Namespace(set_title=lambda title: dropped,
                          plot=lambda x, y, label=None: dropped,
                          legend=lambda loc: dropped)
        figure = Namespace(add_subplot=lambda code: panel)
        self.pd = Namespace(read_csv=read_csv, to_numeric=to_numeric)
        self.plt = Namespace(figure=lambda: figure, savefig=lambda path: dropped,
                             show=lambda: dropped)
        self.os = Namespace(path=Namespace(split=os.path.split, join=os.path.join,
                                           exists=self.existing.__contains__))

    @staticmethod
    def log(thread, kind):
        return 'thread-%d.%s' % (thread, kind)

    def calls(self, thread):
        """(call, expected result or exception type, expected entries)."""
        log = lambda kind: self.log(thread, kind)
        scale = thread + 1
        train_frame, test_frame = self.frames[log('train')], self.frames[log('test')]
        train_result = tuple(tuple(float(value) for value in train_frame[name].values[1::scale])
                             for name in ('iters', 'loss'))
        test_result = tuple(tuple(float(value) for value in test_frame[name].values[1::scale])
                            for name in ('iters', 'accuracy', 'loss'))
        return [
            (lambda: get_train_data(log('train'), scale), train_result, []),
            (lambda: get_test_data(log('test'), scale), test_result, []),
            (lambda: get_train_data(scale=scale, log_file=log('train')), train_result, []),
            (lambda: get_train_data('missing-%d' % thread, scale), IOError, [at_train(6)]),
            (lambda: get_test_data(log('test'), 0), ValueError, [at_test(13)]),
            (lambda: get_train_data(log('train')), TypeError, [at_train(5)]),
            (lambda: get_test_data(log('test'), scale, bad=1), TypeError, [at_test(11)]),
            (lambda: get_train_data(log('wordy'), 1), ValueError, [at_train(8)]),
            (lambda: show_logs(log('train'), log('test'), scale), None, []),
            (lambda: show_logs(log('train'), log('absent'), scale), None, []),
            (lambda: show_logs(log('train')), TypeError, [at_show(18)]),
            (lambda: show_logs('missing-%d' % thread, log('test')), IOError,
             [at_show(19), at_train(6)]),
            (lambda: show_logs(log('train'), log('no-accuracy'), scale), KeyError,
             [at_show(25), at_test(14)]),
            (lambda: show_logs(log('train'), log('test'), UnformattableScale(scale)),
             ZeroDivisionError, [at_show(29)]),
        ]

    def real_read(self, thread):
        iters, loss = get_train_data(self.real_logs[thread], 3)
        expected_iters = [row * 7 + thread for row in range(0, 50, 3)]
        return list(iters) == expected_iters and list(loss) == [thread + 0.5] * len(iters)


def run_thread(workload, thread, calls_per_thread, start, problems, codes_by_line):
    calls = workload.calls(thread)
    start.wait()
    try:
        for number in xrange(calls_per_thread):
            if number % REAL_READ_EVERY == 0 and not workload.real_read(thread):
                problems.append('thread %d: wrong data from a real read' % thread)
            call, expected, expected_entries = calls[number % len(calls)]
            try:
                result = call()
            except Exception as error:  # noqa: checked against the case
                entries, codes = support.entries_and_codes(sys.exc_info()[2])
                if not (isinstance(expected, type) and isinstance(error, expected)):
                    problems.append('thread %d, call %d: %r' % (thread, number, error))
                elif entries != expected_entries:
                    problems.append('thread %d, call %d: entries %r, not %r'
                                    % (thread, number, entries, expected_entries))
                for (name, line), code in zip(entries, codes):
                    codes_by_line.setdefault(line, {})[id(code)] = code
                del error
            else:
                if isinstance(expected, type) or result != expected:
                    problems.append('thread %d, call %d: result %r' % (thread, number, result))
    except BaseException:  # noqa: reported by the main thread
        problems.append('thread %d: %s' % (thread, traceback.format_exc()))


@contextlib.contextmanager
def switching_threads_every(interval):
    """Thread switches every `interval` bytecodes (2.7) or microseconds (3)."""
    if PY3:
        previous = sys.getswitchinterval()
        sys.setswitchinterval(interval / 1e6)
    else:
        previous = sys.getcheckinterval()
        sys.setcheckinterval(interval)
    try:
        yield
    finally:
        if PY3:
            sys.setswitchinterval(previous)
        else:
            sys.setcheckinterval(previous)


def run_workload(directory, calls_per_thread=CALLS_PER_THREAD, check_interval=CHECK_INTERVAL):
    """Runs the threads; returns (problems, {line: [code objects]})."""
    workload = Workload(directory)
    start = threading.Event()
    problems, codes_by_line = [], {}
    threads = [threading.Thread(target=run_thread,
                                args=(workload, thread, calls_per_thread, start, problems,
                                      codes_by_line))
               for thread in range(THREADS)]
    with rebound(dict(pd=workload.pd, plt=workload.plt, os=workload.os)), \
            switching_threads_every(check_interval):
        for thread in threads:
            thread.start()
        start.set()
        for thread in threads:
            thread.join()
    return problems, dict((line, list(codes.values())) for line, codes in codes_by_line.items())


EXPECTED_LINES = [5, 6, 8, 11, 13, 14, 18, 19, 25, 29]


def test_threads_get_their_own_results_and_entries(tmpdir):
    problems, codes_by_line = run_workload(str(tmpdir))
    assert problems[:5] == []
    assert sorted(codes_by_line) == EXPECTED_LINES
    # One code object a line, the same that a failure at that line on this
    # thread gets.
    assert dict((line, len(codes)) for line, codes in codes_by_line.items()) == dict(
        (line, 1) for line in EXPECTED_LINES)
    try:
        get_train_data(os.path.join(str(tmpdir), 'missing.train'), 1)
    except IOError:
        _, codes = support.entries_and_codes(sys.exc_info()[2])
    assert len(codes) == 1 and codes[0] is codes_by_line[6][0]


FRESH_RUN = r'''
import json, sys
sys.path[:0] = [%(tests)r, %(support_parent)r]
import test_threads
problems, codes = test_threads.run_workload(
    %(directory)r, test_threads.FRESH_CALLS_PER_THREAD, test_threads.FRESH_CHECK_INTERVAL)
print(json.dumps({'problems': problems[:5],
                  'codes': dict((line, len(objects)) for line, objects in codes.items())}))
'''


def test_threads_share_the_entry_cache_from_its_first_entry(tmpdir):
    status, out, err = support.run_python(FRESH_RUN % {
        'tests': os.path.dirname(os.path.abspath(__file__)),
        'support_parent': os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
        'directory': str(tmpdir)})
    assert status == 0, err
    summary = json.loads(out.splitlines()[-1])
    assert summary['problems'] == []
    assert summary['codes'] == dict((str(line), 1) for line in EXPECTED_LINES)


NO_PYTHON_FRAME = r'''
import json, sys, time, traceback
try:
    import _thread as thread
except ImportError:
    import thread
import log.curvedeck as module
entries = []
def record(error_type, error, tb):
    entries.append([error_type.__name__] + [
        '%s %d' % (name, line) for file_name, line, name, _ in traceback.extract_tb(tb)
        if file_name == 'log\\curvedeck'])
if hasattr(sys, 'unraisablehook'):
    # Python 3.8 and later report there what such a thread raised.
    sys.unraisablehook = lambda unraisable: record(
        unraisable.exc_type, unraisable.exc_value, unraisable.exc_traceback)
else:
    sys.excepthook = record
calls = [(module.get_train_data, ()), (module.get_test_data, (None, 1)),
         (module.show_logs, ('missing.train', 'missing.test'))]
for function, args in calls * 4:
    thread.start_new_thread(function, args)
for _ in range(100):
    if len(entries) == 12:
        break
    time.sleep(0.05)
print(json.dumps(sorted(entries)))
'''


def test_threads_without_a_python_frame():
    # A thread started with the module's function itself as its target has
    # no Python frame under the module's calls: the entry frames have no
    # frame to follow. The interpreter hands each thread's exception to
    # sys.excepthook (2.7) or sys.unraisablehook (3).
    status, out, err = support.run_python(NO_PYTHON_FRAME)
    assert status == 0, err
    assert json.loads(out.splitlines()[-1]) == sorted(
        [[MissingFileError.__name__, 'log.curvedeck.show_logs 19',
          'log.curvedeck.get_train_data 6'],
         ['TypeError', 'log.curvedeck.get_train_data 5'],
         ['ValueError', 'log.curvedeck.get_test_data 12']] * 4)
