"""parse RAW_LOG [--out-dir DIR]: the command around the reader's converter,
its usage errors and its failures, each one line that leaves nothing
written."""
from __future__ import absolute_import, division, print_function

import subprocess
import sys

import pytest

from log import cli
from support import PACKAGE_DIR
from support.console_logs import (console_log, raw_log_path, read_bytes, solving, train_block,
                                  write_bytes)


def test_parse_through_python_dash_m_beside_the_log(tmpdir):
    log = write_bytes(tmpdir.join('run.log'), read_bytes(raw_log_path('resumed-tiny')))
    command = [sys.executable, '-m', 'log', 'parse', log]
    # From the directory of the package under test, which -m log imports.
    output = subprocess.check_output(command, cwd=PACKAGE_DIR).decode('utf-8')
    assert output.splitlines() == [log + '.train', log + '.test']
    assert read_bytes(log + '.train') == read_bytes(raw_log_path('resumed-tiny') + '.train')


@pytest.mark.parametrize('argv', [[], ['a.log', 'b.log'], ['--bogus', 'a.log']])
def test_parse_usage_errors_exit_2(argv, capsys):
    with pytest.raises(SystemExit) as caught:
        cli.main(['parse'] + argv)
    assert caught.value.code == 2
    assert 'usage:' in capsys.readouterr()[1]


@pytest.mark.parametrize('content, message', [
    (None, 'no such file'),
    (b'', 'empty file'),
    (b'NumIters,loss\n0,1\n', 'already a parsed log'),
    (console_log(solving('0101 10:00:00.000000')), 'no training row'),
])
def test_parse_failures_are_one_line_and_write_nothing(tmpdir, capsys, content, message):
    log = str(tmpdir.join('run.log'))
    if content is not None:
        write_bytes(log, content)
    out_dir = tmpdir.mkdir('out')
    assert cli.main(['parse', log, '--out-dir', str(out_dir)]) == 1
    out, err = capsys.readouterr()
    assert out == ''
    assert err.count('\n') == 1 and message in err and log in err
    assert out_dir.listdir() == []


def test_parse_into_a_missing_directory(tmpdir, capsys):
    missing = str(tmpdir.join('nowhere'))
    assert cli.main(['parse', raw_log_path('resumed-tiny'), '--out-dir', missing]) == 1
    assert capsys.readouterr()[1] == 'python -m log parse: error: %s: no such directory\n' % missing


def test_parse_of_a_log_without_test_phase_writes_a_header_only_test_log(tmpdir):
    log = write_bytes(tmpdir.join('run.log'), console_log(
        solving('0101 10:00:00.000000'), train_block('0101 10:00:01.000000', 0, [('loss', '2')], lr='0.1')))
    assert cli.main(['parse', log]) == 0
    assert read_bytes(log + '.train') == b'NumIters,Seconds,LearningRate,loss\r\n0.0,1.0,0.1,2.0\r\n'
    assert read_bytes(log + '.test') == b'NumIters,Seconds,LearningRate\r\n'
