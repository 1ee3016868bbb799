"""The command line as a newcomer meets it: the list of commands, a typo,
the version, the old form given a console log, and outputs that cannot be
written: a pipe closed by its reader, a full device."""
from __future__ import absolute_import, division, print_function

import os
import subprocess
import sys

import pytest

import log
from log import cli
from support import child_environment
from support.console_logs import console_log, net_test_block, solving, train_block, write_bytes
from support.plot_support import run_command

COMMANDS = ['plot', 'serve', 'summary', 'export', 'parse', 'show-logs']


def sample_console_log(directory, name='run.log'):
    """A console log of 30 training iterations, tested twice."""
    blocks = [solving('0101 10:00:00.000000')]
    for iteration in range(0, 300, 10):
        stamp = '0101 10:%02d:%02d.000000' % (iteration // 60, iteration % 60)
        blocks.append(train_block(stamp, iteration, [('loss', '%.3f' % (3.0 / (1 + iteration)))],
                                  lr='0.01'))
        if iteration % 100 == 0:
            blocks.append(net_test_block(stamp, iteration, [('accuracy', '0.5'), ('loss', '1.5')]))
    return write_bytes(directory.join(name), console_log(*blocks))


def sample_csv_logs(directory):
    train = write_bytes(directory.join('net.train'), b'NumIters,Seconds,LearningRate,loss\n' +
                        b''.join(b'%d,%d,0.01,%d\n' % (row, row, 10 - row) for row in range(10)))
    return train


def test_the_list_of_commands():
    status, out, err = run_command(['--help'])
    assert (status, err) == (0, '')
    assert out.startswith('usage: python -m log COMMAND [ARGUMENTS ...]\n')
    listed = [line.split()[0] for line in out.splitlines() if line.startswith('  ')]
    assert listed == COMMANDS
    # Alone, the program shows the same list as a usage error.
    status, alone_out, alone_err = run_command([])
    assert (status, alone_out, alone_err) == (2, '', out)


@pytest.mark.parametrize('argv, status, out, err', [
    (['plots', 'run.log'], 2, '', "python -m log: error: unknown command 'plots'; "
                                  "did you mean 'plot'?\n"),
    (['summery'], 2, '', "python -m log: error: unknown command 'summery'; "
                         "did you mean 'summary'?\n"),
    (['frobnicate'], 2, '', "python -m log: error: unknown command 'frobnicate'; the commands "
                            "are plot, serve, summary, export, parse, show-logs\n"),
    (['--version'], 0, 'curvedeck %s\n' % log.__version__, ''),
], ids=['typo', 'another-typo', 'nothing-near', 'version'])
def test_words_that_are_no_command(tmpdir, argv, status, out, err):
    assert run_command(argv, cwd=str(tmpdir)) == (status, out, err)
    assert tmpdir.listdir() == []


@pytest.mark.parametrize('command', [['help', 'plot'], ['plot', '--help']])
def test_help_of_a_command(command):
    status, out, err = run_command(command)
    assert (status, err) == (0, '')
    assert out.startswith('usage: python -m log plot [-h]')


@pytest.mark.parametrize('prefix', [[], ['show-logs']], ids=['old-form', 'named'])
def test_the_old_form_sends_a_console_log_to_plot(tmpdir, prefix):
    log_path = sample_console_log(tmpdir)
    status, out, err = run_command(prefix + [log_path, '--no-show'], cwd=str(tmpdir))
    assert (status, out) == (2, '')
    prog = ' '.join(['python -m log'] + prefix)
    assert err == ('%s: error: %s is a console log, which this command cannot read; '
                   '`python -m log plot %s` draws it\n' % (prog, log_path, log_path))
    assert sorted(path.basename for path in tmpdir.listdir()) == ['run.log']


def test_the_old_form_as_a_named_command_draws_as_before(tmpdir):
    train = sample_csv_logs(tmpdir)
    assert cli.main(['show-logs', train, '--no-show']) == 0
    assert tmpdir.join('net.train.jpg').size() > 0


def outputs(tmpdir):
    """Each command that prints, on logs made here: (argv, what it also
    writes)."""
    console = sample_console_log(tmpdir)
    csv_train = sample_csv_logs(tmpdir)
    return {
        'summary': (['summary', console], []),
        'plot': (['plot', console, '--no-show', '--out', str(tmpdir.join('p.png'))], ['p.png']),
        'export': (['export', console, '--out', str(tmpdir.join('p.csv'))], ['p.csv']),
        'parse': (['parse', console, '--out-dir', str(tmpdir.mkdir('parsed'))],
                  ['parsed/run.log.train', 'parsed/run.log.test']),
        'old-form': ([csv_train, '--scale', '1', '--no-show'], ['net.train.jpg']),
    }


def start(argv, stdout, cwd):
    return subprocess.Popen([sys.executable, '-m', 'log'] + argv, cwd=cwd, env=child_environment(),
                            stdout=stdout, stderr=subprocess.PIPE)


@pytest.mark.parametrize('command', ['summary', 'plot', 'export', 'parse', 'old-form'])
def test_a_closed_pipe_ends_quietly(tmpdir, command):
    argv, written = outputs(tmpdir)[command]
    read_end, write_end = os.pipe()
    os.close(read_end)  # the reader is gone before anything is printed
    process = start(argv, write_end, str(tmpdir))
    os.close(write_end)
    err = process.communicate()[1].decode('utf-8')
    assert (process.returncode, err) == (141, '')
    # What was written before the output failed is whole.
    for name in written:
        assert tmpdir.join(name).size() > 0


@pytest.mark.parametrize('command', ['summary', 'plot', 'export', 'parse', 'old-form'])
def test_a_full_device_is_one_line(tmpdir, command):
    argv, _ = outputs(tmpdir)[command]
    with open('/dev/full', 'w') as full:
        process = start(argv, full, str(tmpdir))
        err = process.communicate()[1].decode('utf-8')
    prog = 'python -m log' if command == 'old-form' else 'python -m log %s' % command
    assert process.returncode == 1
    assert err == '%s: error: cannot write standard output: No space left on device\n' % prog
