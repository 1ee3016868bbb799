"""Ctrl-C, wherever it lands between the command's first line and its end:
while the modules load, while the logs are read and the libraries are
imported beside them, while the figure is drawn. Every command ends with
130 (`plot --watch`, which Ctrl-C is the way to end, with 0) and never
with a traceback."""
from __future__ import absolute_import, division, print_function

import signal
import subprocess
import sys
import threading
import time

import pytest

from support import PACKAGE_DIR, child_environment, communicate_in_time
from support.console_logs import console_log, solving, train_block, write_bytes
from support.plot_support import write_parsed_run

DELAYS = [0, 0.02, 0.05, 0.1, 0.15, 0.3]
# The modules loaded when the command takes Ctrl-C over: none but the
# package's first three, before numpy and the rest.
TAKEN_OVER = b'Ctrl-C taken over; loaded: log log.cli log.cli.errors\n'

# The child: the command as `python -m log` or the console script runs it,
# which marks on standard error the moment the command installs its own
# handler of Ctrl-C, and which modules were loaded then; the delays count
# from there. Before it (the interpreter's start-up, runpy, the first lines
# of log, log.cli and log.cli.errors) the handler is the interpreter's own,
# which prints a traceback: no code of ours can run earlier.
MARKER = r'''
import os, sys
try:
    import _signal as signals  # Python 3: under signal.py, which calls it
except ImportError:
    import signal as signals
real_signal = signals.signal


def marking_signal(number, handler):
    previous = real_signal(number, handler)
    if number == signals.SIGINT and handler is not signals.default_int_handler:
        signals.signal = real_signal
        loaded = sorted(name for name in sys.modules
                        if name == 'log' or name.startswith('log.') or name == 'numpy')
        os.write(2, ('Ctrl-C taken over; loaded: %s\n' % ' '.join(loaded)).encode('ascii'))
    return previous


signals.signal = marking_signal
try:
    # A command that hangs shows where, every thread, when the test gives
    # up on it.
    import faulthandler
    faulthandler.register(signals.SIGUSR1, all_threads=True)
except (ImportError, AttributeError):  # Python 2.7 has no faulthandler
    pass
'''
ENTRIES = {
    '-m': "import runpy; runpy.run_module('log', run_name='__main__', alter_sys=True)",
    'console script': "sys.argv[0] = 'curvedeck'; from log.cli import main; sys.exit(main())",
}


@pytest.fixture(scope='module')
def logs(tmpdir_factory):
    directory = tmpdir_factory.mktemp('interrupts')
    train = write_parsed_run(directory, 'small', rows=20, test_every=5)
    blocks = [solving('0101 10:00:00.000000')]
    for iteration in range(0, 100, 10):
        blocks.append(train_block('0101 10:00:%02d.000000' % (iteration // 10), iteration,
                                  [('loss', '1.5')], lr='0.01'))
    raw = write_bytes(directory.join('raw.log'), console_log(*blocks))
    return str(directory), train, raw


COMMANDS = {
    'plot': (['plot', 'TRAIN', '--no-show'], 130),
    'summary': (['summary', 'TRAIN'], 130),
    'parse': (['parse', 'RAW', '--out-dir', 'OUT'], 130),
    'old form': (['TRAIN', '--no-show', '--scale', '1'], 130),
    'watch': (['plot', 'TRAIN', '--no-show', '--watch', '0.2'], 0),
}


def start(entry, arguments, cwd):
    code = MARKER + 'sys.argv[1:] = %r\n%s\n' % (arguments, ENTRIES[entry])
    return subprocess.Popen([sys.executable, '-c', code], cwd=cwd,
                            env=child_environment(pythonpath=PACKAGE_DIR),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


@pytest.mark.parametrize('delay', DELAYS)
@pytest.mark.parametrize('command', sorted(COMMANDS))
@pytest.mark.parametrize('entry', sorted(ENTRIES))
def test_ctrl_c_ends_the_command_quietly(logs, tmpdir, entry, command, delay):
    directory, train, raw = logs
    arguments, interrupted = COMMANDS[command]
    replacements = {'TRAIN': train, 'RAW': raw, 'OUT': str(tmpdir)}
    process = start(entry, [replacements.get(word, word) for word in arguments], directory)
    # A command that never takes Ctrl-C over ends the test, rather than
    # leave it waiting for the mark.
    watchdog = threading.Timer(30.0, process.kill)
    watchdog.start()
    try:
        mark = process.stderr.readline()
    finally:
        watchdog.cancel()
    if mark != TAKEN_OVER:
        process.kill()
        communicate_in_time(process, 60.0)
    assert mark == TAKEN_OVER
    time.sleep(delay)
    ended_before = process.poll() is not None
    if not ended_before:
        process.send_signal(signal.SIGINT)
    out, err = communicate_or_show_where(process, 60.0)
    # Python's own line for a KeyboardInterrupt it dropped in a finalizer
    # (2.7, rarely, while pandas loads) may show; never a traceback.
    assert b'Traceback' not in err, err.decode('utf-8', 'replace')
    if process.returncode == 0 and interrupted != 0:
        # The command was done (its output whole) before Ctrl-C came, or
        # while the interpreter exited, where Ctrl-C changes nothing.
        assert out.endswith(b'\n') and err == b'', (ended_before, out, err)
    else:
        assert process.returncode == interrupted, (out, err)


def communicate_or_show_where(process, timeout):
    """communicate_in_time, but a process still running after `timeout`
    seconds is first asked for its threads' stacks (on its standard
    error, which the failure then shows), then killed."""
    asked = threading.Timer(timeout, process.send_signal, (signal.SIGUSR1,))
    asked.start()
    try:
        return communicate_in_time(process, timeout + 3.0)
    finally:
        asked.cancel()


class Unraisable(object):
    def __init__(self, exc_value):
        self.exc_value = exc_value


def test_a_ctrl_c_that_a_finalizer_dropped_is_noted_not_raised_again_in_the_hook():
    # Raised again from the hook, by a signal sent there, the interrupt was
    # handled inside the hook itself, and Python printed "Exception ignored
    # in sys.unraisablehook" with a traceback.
    from log.cli.errors import Interrupts
    interrupts = Interrupts()
    passed_on = []
    interrupts.next_unraisable_hook = passed_on.append
    other = Unraisable(ValueError('not ours'))
    with interrupts.raised():
        interrupts.on_unraisable(Unraisable(KeyboardInterrupt()))
        interrupts.on_unraisable(other)
    assert interrupts.interrupted and passed_on == [other]
