"""File names and log contents that a terminal would act on or that are no
text: every command draws and summarises runs named so, showing the names
readably, and its warnings and errors reach standard error escaped, one
line each, under a UTF-8 locale and under the ASCII one (LANG=C)."""
from __future__ import absolute_import, division, print_function

import json
import os
import re
import subprocess
import sys

import pytest

from support import PACKAGE_DIR, child_environment, communicate_in_time

# Long: run on 2.7 and the newest Python 3 only (see tests/conftest.py).
pytestmark = pytest.mark.heavy

TRAIN_ROWS = b'0,0.1,0.01,2.0\n100,0.2,0.01,1.5\n200,0.3,0.01,1.0\n'
TRAIN_LOG = b'NumIters,Seconds,LearningRate,loss\n' + TRAIN_ROWS
# A header that the old form warns about, carrying an escape sequence.
ODD_HEADER_LOG = b'\xef\xbb\xbfNumIters,Seconds,LearningRate,lo\x1b[2Jss\r\n' + TRAIN_ROWS
# A row the reader cannot parse, which its error quotes: a terminal title.
BAD_ROW_LOG = TRAIN_LOG + b'300,0.4,0.01,1\x1b]0;owned\x07.5\n'
CONSOLE_LOG = b''.join(
    b'I0101 10:00:%02d.000000 23888 solver.cpp:239] Iteration %d, loss = 1.5\n'
    b'I0101 10:00:%02d.000000 23888 solver.cpp:239]     Train net output #0: loss = 1.5 '
    b'(* 1 = 1.5 loss)\n' % (second, 10 * second, second) for second in range(5))

# (name in the file system, how the summary table shows it)
NAMES = {
    'undecodable byte': (b'run\xff', b'run\\xff'),
    'letters': (b'\xc3\xa9t\xc3\xa9 \xce\xa9', b'\xc3\xa9t\xc3\xa9 \xce\xa9'),
    'escape sequences': (b'e\x1b[2J\x1b]0;t\x07x', b'e\\x1b[2J\\x1b]0;t\\x07x'),
    'carriage return and C1 control': (b'r\rn\xc2\x9bq', b'r\\rn\\x9bq'),
}
LOCALES = ['C.UTF-8', 'C']


def run_bytes(arguments, cwd, locale):
    """`python -m log ARGUMENTS` in the locale; (status, stdout, stderr) as bytes."""
    process = subprocess.Popen([sys.executable, '-m', 'log'] + arguments, cwd=cwd,
                               env=child_environment({'LANG': locale, 'LC_ALL': locale},
                                                     pythonpath=PACKAGE_DIR),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = communicate_in_time(process, 120.0)
    return process.returncode, out, err


def raw_controls(data):
    """What of the bytes a terminal would act on: controls other than the
    newlines that end lines, C1 controls and bytes that are no UTF-8."""
    found = re.findall(b'[\x00-\x09\x0b-\x1f\x7f]', data)
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError as error:
        return found + [data[error.start:error.end]]
    return found + [character for character in text if u'\x80' <= character <= u'\x9f']


def write(directory, name, data):
    with open(os.path.join(directory, name), 'wb') as log_file:
        log_file.write(data)
    return name


@pytest.fixture(params=sorted(NAMES))
def named(request, tmpdir):
    """(directory, name, the name as shown): the logs of one name."""
    directory = str(tmpdir)
    if sys.version_info[0] >= 3:
        directory = directory.encode(sys.getfilesystemencoding(), 'surrogateescape')
    name, shown = NAMES[request.param]
    write(directory, name + b'.log.train', TRAIN_LOG)
    write(directory, name + b'.log', CONSOLE_LOG)
    write(directory, name + b'.train', ODD_HEADER_LOG)
    write(directory, name + b'.bad.log', BAD_ROW_LOG)
    return directory, name, shown


def check_stderr(err, status):
    """Standard error holds nothing a terminal acts on, and one line for a
    failure (after argparse's usage for a usage error) or for each warning."""
    assert b'Traceback' not in err
    assert raw_controls(err) == []
    lines = err.split(b'\n')
    assert lines[-1] == b''
    if status == 2:
        assert lines[0].startswith(b'usage: ') and b': error: ' in lines[-2]
    elif status:
        assert len(lines) == 2
    else:
        assert all(line.startswith(b'warning: ') for line in lines[:-1])


@pytest.mark.parametrize('locale', LOCALES)
def test_plot_and_summary_show_the_name_readably(named, locale):
    directory, name, shown = named
    status, out, err = run_bytes(['plot', name + b'.log.train', b'--no-show', b'--out',
                                  name + b'.png', b'--summary', name + b'.json'],
                                 directory, locale)
    assert (status, err) == (0, b''), err
    lines = out.split(b'\n')
    assert lines[0] == name + b'.png'
    # The image, the table's header and the run's row, then the names of
    # the columns the summary used.
    assert lines[2].split()[0] == shown.split()[0]
    with open(os.path.join(directory, name + b'.png'), 'rb') as image:
        assert image.read(4) == b'\x89PNG'
    with open(os.path.join(directory, name + b'.json'), 'rb') as summary:
        assert json.loads(summary.read().decode('utf-8'))[0]['run'].encode('utf-8') == shown
    status, out, err = run_bytes(['summary', name + b'.log.train', b'--summary', name + b'.csv'],
                                 directory, locale)
    assert (status, err) == (0, b''), err
    assert shown in out
    with open(os.path.join(directory, name + b'.csv'), 'rb') as summary:
        assert shown in summary.read()


@pytest.mark.parametrize('locale', LOCALES)
def test_parse_and_the_old_form_write_beside_the_named_log(named, locale):
    directory, name, shown = named
    status, out, err = run_bytes(['parse', name + b'.log'], directory, locale)
    assert (status, out, err) == (0, name + b'.log.train\n' + name + b'.log.test\n', b'')
    status, out, err = run_bytes([name + b'.train', b'--no-show', b'--scale', b'1'],
                                 directory, locale)
    assert (status, out) == (0, name + b'.train.jpg\n'), err
    check_stderr(err, status)
    # The warning shows the header, byte order mark and escape and all.
    assert err.startswith(b'warning: ' + shown + b'.train: the header is '
                          b'\\ufeffNumIters,Seconds,LearningRate,lo\\x1b[2Jss, not ')


@pytest.mark.parametrize('arguments, status', [
    (['plot', 'NAME.missing', '--no-show'], 1),
    (['plot', 'NAME.missing', '--no-show', '--watch', '1'], 1),
    (['summary', 'NAME.bad.log'], 1),
    (['parse', 'NAME.missing'], 1),
    (['NAME.missing', '--no-show'], 1),
    (['parse', 'NAME.log', 'NAME'], 2),
], ids=['plot', 'watch', 'summary', 'parse', 'old form', 'extra argument'])
@pytest.mark.parametrize('locale', LOCALES)
def test_errors_are_one_line_with_the_name_escaped(named, locale, arguments, status):
    directory, name, shown = named
    arguments = [argument.encode('ascii').replace(b'NAME', name) for argument in arguments]
    got_status, out, err = run_bytes(arguments, directory, locale)
    assert (got_status, out) == (status, b''), err
    check_stderr(err, status)


# Headers of the old form's logs that are no UTF-8 text: a log saved as
# UTF-16, and binary bytes with controls among them. (the log, its header
# as the warning shows it)
UTF16_LOG = (TRAIN_LOG.decode('ascii')).encode('utf-16')
BINARY_LOG = b'\x00\x01\xfe\xff\x80\x9b[2J,x\n' + TRAIN_ROWS
UNREADABLE_HEADERS = {
    'utf-16': (UTF16_LOG, b'\\xff\\xfeN\\x00u\\x00m\\x00I\\x00t\\x00e\\x00r\\x00s\\x00,'),
    'binary': (BINARY_LOG, b'\\x00\\x01\\xfe\\xff\\x80\\x9b[2J,x, not '),
}


@pytest.mark.parametrize('header', sorted(UNREADABLE_HEADERS))
@pytest.mark.parametrize('locale', LOCALES)
def test_the_old_form_shows_a_header_that_is_no_text_escaped(named, locale, header):
    directory, name, shown = named
    data, escaped = UNREADABLE_HEADERS[header]
    write(directory, name + b'.odd.train', data)
    status, out, err = run_bytes([name + b'.odd.train', b'--no-show', b'--scale', b'1'],
                                 directory, locale)
    assert b'Traceback' not in err and raw_controls(err) == [], err
    lines = err.split(b'\n')
    assert lines[0].startswith(b'warning: ' + shown + b'.odd.train: the header is ' + escaped)
    if sys.version_info[0] == 2:
        # pandas of 2.7 takes the bytes as they are, and draws what it can.
        assert (status, out, len(lines)) == (0, name + b'.odd.train.jpg\n', 2), err
    else:
        # show_logs itself refuses them on Python 3: its own one line.
        assert (status, out, len(lines)) == (1, b'', 3), err
        assert lines[1].startswith(b'UnicodeDecodeError: ')
