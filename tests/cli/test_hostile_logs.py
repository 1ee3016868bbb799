"""Logs no training run writes, and Ctrl-C, met by the commands as a user
meets them: a hostile log is one line on standard error and exit 1 from
plot, summary and parse alike; Ctrl-C ends a command within half a second
with exit 130 (0 for --watch), no traceback and no file left behind,
whether it comes while the command starts, reads or writes."""
from __future__ import absolute_import, division, print_function

import ctypes
import os
import signal
import time

import pytest

from support import runs_fuzzing
from support.console_logs import console_log, line, solving, train_block, write_bytes
from support.plot_support import finish, run_command, start_command

STAMP = '0101 10:00:01.000000'
HEADER = b'NumIters,Seconds,LearningRate,loss\n'

HOSTILE_LOGS = [
    ('a.train', b'NumIters,Seconds,LearningRate,loss,loss\n1,1,0.1,2,3\n', "a.train:1: the column 'loss' is repeated"),
    ('a.train', b'NumIters,Seconds,NumIters,loss\n1,1,2,3\n', "a.train:1: the column 'NumIters' is repeated"),
    ('a.train', HEADER + b'inf,1,0.1,2\n1,1,0.1,2\n', "a.train:2: NumIters is not a finite number: 'inf'"),
    ('a.train', HEADER + b'0,1,0.1,2\nnan,1,0.1,2\n2,1,0.1,2\n', "a.train:3: NumIters is not a finite number: 'nan'"),
    ('a.train', HEADER + b'0,1,0.1,2\n1,1,0.1,2e309\n', "a.train:3: number out of the range of a double: '2e309'"),
    ('a.log', console_log(solving(STAMP), train_block(STAMP, 0, [('loss', '1')], lr='0.1'),
                          train_block(STAMP, 10, [('loss', '1e400')], lr='0.1')),
     "a.log:6: number out of the range of a double: '1e400'"),
    ('a.log', console_log(solving(STAMP), line(STAMP, 'Iteration 0, loss = 1'),
                          line(STAMP, '    Train net output #0: loss = 1'),
                          line(STAMP, '    Train net output #1: loss = 2'),
                          line(STAMP, 'Iteration 0, lr = 0.1')),
     "a.log:4: the column 'loss' is repeated"),
]


@pytest.mark.heavy
@pytest.mark.parametrize('name, data, message', HOSTILE_LOGS)
@pytest.mark.parametrize('command', [['summary'], ['plot', '--no-show'], ['parse']])
def test_a_hostile_log_is_one_line_and_exit_1_from_every_command(tmpdir, command, name, data, message):
    write_bytes(tmpdir.join(name), data)
    status, out, err = run_command(command[:1] + [name] + command[1:], cwd=str(tmpdir))
    assert (status, out, err) == (1, '', 'python -m log %s: error: %s\n' % (command[0], message))
    assert os.listdir(str(tmpdir)) == [name]


# Ctrl-C: a console log long enough that reading it takes a while (the
# long_log fixture), and the child's own count of the bytes it read and
# wrote.

LONG_LOG_SIZE = runs_fuzzing.LONG_LOG_SIZE


def io_counts(pid):
    """(bytes read, bytes written) by a process so far, or None once it is
    gone."""
    try:
        with open('/proc/%d/io' % pid) as io:
            counts = dict(line.split(':') for line in io)
    except EnvironmentError:
        return None
    return int(counts['rchar']), int(counts['wchar'])


def on_one_core():
    """A preexec_fn: the command runs on one core, as on a small machine, so
    that even here reading a long log takes it a while (the test's bounds
    on what it reads after the signal hold on a busy machine too)."""
    libc = ctypes.CDLL(None, use_errno=True)
    cores = (ctypes.c_ulong * 16)()
    if libc.sched_getaffinity(0, ctypes.sizeof(cores), cores) != 0:
        return
    word = next(index for index, bits in enumerate(cores) if bits)
    one = (ctypes.c_ulong * 16)()
    one[word] = cores[word] & -cores[word]
    libc.sched_setaffinity(0, ctypes.sizeof(one), one)


def interrupted(arguments, cwd, ready):
    """Runs `python -m log ARGUMENTS` on one core and sends it SIGINT as
    Ctrl-C does once ready(bytes read, bytes written) holds. Returns
    (status, out, err, the seconds from the signal to the end, the most it
    was seen to read and to write)."""
    process = start_command(arguments, cwd=cwd, preexec_fn=on_one_core)
    most = (0, 0)
    while process.poll() is None:
        counts = io_counts(process.pid) or most
        most = max(most[0], counts[0]), max(most[1], counts[1])
        if ready(*counts):
            break
        time.sleep(0.0002)
    sent = time.time()
    process.send_signal(signal.SIGINT)
    while process.poll() is None:
        counts = io_counts(process.pid) or most
        most = max(most[0], counts[0]), max(most[1], counts[1])
        time.sleep(0.0002)
    seconds = time.time() - sent
    status, out, err = finish(process)
    return status, out, err, seconds, most[0], most[1]


@pytest.mark.parametrize('command, status', [(['parse'], 130), (['plot', '--watch', '1', '--no-show'], 0)])
def test_ctrl_c_while_a_long_log_is_read(long_log, tmpdir, command, status):
    before = sorted(os.listdir(os.path.dirname(long_log)))
    arguments = command[:1] + [long_log] + command[1:]
    arguments += ['--out-dir', str(tmpdir)] if command == ['parse'] else ['--out', str(tmpdir.join('a.png'))]
    found = interrupted(arguments, str(tmpdir), lambda read, written: read >= 32 << 20)
    assert found[:3] == (status, '', '')
    seconds, read = found[3:5]
    assert seconds < 0.5
    # The reading stopped at the signal: it did not go on to the end.
    assert read < LONG_LOG_SIZE
    assert os.listdir(str(tmpdir)) == []
    assert sorted(os.listdir(os.path.dirname(long_log))) == before


def test_ctrl_c_while_parse_writes_leaves_neither_file(long_log, tmpdir):
    whole = tmpdir.mkdir('whole')
    assert run_command(['parse', long_log, '--out-dir', str(whole)])[0] == 0
    written = sum(os.path.getsize(str(path)) for path in whole.listdir())
    out_dir = tmpdir.mkdir('out')
    found = interrupted(['parse', long_log, '--out-dir', str(out_dir)], str(tmpdir),
                        lambda read, written: written >= 2 << 20)
    assert found[:3] == (130, '', '')
    seconds, wrote = found[3], found[5]
    assert seconds < 0.5 and wrote < written // 2
    assert out_dir.listdir() == []


@pytest.mark.parametrize('megabytes', [0.6, 1.1, 1.6, 2.1, 2.6, 3.1, 3.6])
def test_ctrl_c_while_the_command_line_is_imported(long_log, tmpdir, megabytes):
    # The interpreter reads some 4 MB of modules before the command runs;
    # the signal comes part way through them.
    found = interrupted(['parse', long_log, '--out-dir', str(tmpdir)], str(tmpdir),
                        lambda read, written: read >= megabytes * (1 << 20))
    assert found[:3] == (130, '', '')
    assert os.listdir(str(tmpdir)) == []
