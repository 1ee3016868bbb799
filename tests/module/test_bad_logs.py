"""Logs that are not what a training run writes: each gives either data or
pandas' own exception with the module's entry at the line of the step that
failed, never a crash, and show_logs writes no image when a reader fails.

What each gives, with pandas 0.24 on 2.7 (training reader, test reader):

  empty file, 0 bytes           empty arrays (pandas reads no row)
  header line only              empty arrays (the header is row 0, never used)
  4 KiB of random bytes         ValueError of to_numeric, lines 7 and 13
  a directory                   pandas' ParserError of read_csv, lines 6 and 12
  non-UTF-8 bytes in the header the same data as the clean log (row 0 is dropped)
  non-UTF-8 bytes in a sample   ValueError of to_numeric for loss, lines 8 and 15
  CRLF line ends                the same data as with LF
  trailing blank lines          the same data (pandas skips blank lines)
  last field missing            the same data, with loss all NaN
  one field too many            pandas makes the first field the index, so
                                every column holds the field after its own
  one line of 50 MB, digits     empty arrays (the one line is row 0)
  header and a 50 MB word       ValueError of to_numeric for loss, line 8

On Python 3 pandas decodes the file as UTF-8 as it reads: random bytes and
non-UTF-8 bytes anywhere give UnicodeDecodeError of read_csv, lines 6 and
12, and a directory IsADirectoryError there (pandas 2 and 3).
"""
from __future__ import absolute_import, division, print_function

import glob
import os
import random

import matplotlib.pyplot as plt
import numpy
import pandas as pd
import pytest

import log.curvedeck as curvedeck
import support
from support import PY3

# What pandas makes of bytes that are not UTF-8: on 2.7 it reads bytes, on
# 3 it decodes them, and read_csv fails.
NOT_UTF_8 = (UnicodeDecodeError, 6, 12) if PY3 else None

SCALE = 2
HEADERS = {'train': 'NumIters,Seconds,LearningRate,loss',
           'test': 'NumIters,Seconds,LearningRate,accuracy,loss'}
COLUMNS = {'train': ['iters', 'tm', 'lr', 'loss'],
           'test': ['iters', 'tm', 'lr', 'accuracy', 'loss']}
READERS = {'train': curvedeck.get_train_data, 'test': curvedeck.get_test_data}
TRACEBACK_NAMES = {'train': 'log.curvedeck.get_train_data',
                   'test': 'log.curvedeck.get_test_data'}


def sample_fields(kind, row):
    iters, seconds, rate = 100 * row, 0.5 * row, 0.01
    if kind == 'train':
        return [iters, seconds, rate, round(2.0 / (row + 1), 4)]
    return [iters, seconds, rate, round(row / 12.0, 4), round(1.5 / (row + 1), 4)]


ROWS = 12


def sample_lines(kind):
    return [','.join(str(field) for field in sample_fields(kind, row)) for row in range(ROWS)]


def clean_log(kind):
    return '\n'.join([HEADERS[kind]] + sample_lines(kind)) + '\n'


def sampled_field(kind, field):
    """The values of one field in the rows that the readers take (1, 3, ...)."""
    return [float(sample_fields(kind, row)[field]) for row in range(0, ROWS, SCALE)]


def random_bytes(kind):
    rng = random.Random(20240611)
    return bytes(bytearray(rng.getrandbits(8) for _ in range(4096)))


def bad_sample(kind):
    lines = sample_lines(kind)
    fields = lines[2].split(',')
    fields[-1] = '\xe9t\xe9\xff'  # latin-1 and a byte no encoding maps
    lines[2] = ','.join(fields)  # row 3, which the readers take
    return '\n'.join([HEADERS[kind]] + lines) + '\n'


def extra_field(kind):
    """Every line with one more field; row k's holds k."""
    lines = [HEADERS[kind] + ',extra'] + ['%s,%d' % (line, row)
                                         for row, line in enumerate(sample_lines(kind))]
    return '\n'.join(lines) + '\n'


def each_line(change):
    return lambda kind: '\n'.join(change(line) for line in clean_log(kind).splitlines()) + '\n'


# What the readers give --------------------------------------------------------

def no_rows(kind, result):
    assert [len(values) for values in result] == [0] * len(result)


def clean_data(kind, result):
    expected = [sampled_field(kind, COLUMNS[kind].index(name))
                for name in COLUMNS[kind] if name not in ('tm', 'lr')]
    assert [list(values) for values in result] == expected


def loss_missing(kind, result):
    clean = [sampled_field(kind, COLUMNS[kind].index(name))
             for name in COLUMNS[kind] if name not in ('tm', 'lr')]
    assert [list(values) for values in result[:-1]] == clean[:-1]
    assert numpy.isnan(result[-1]).all() and len(result[-1]) == len(clean[-1])


def shifted_by_one_field(kind, result):
    taken = [COLUMNS[kind].index(name) for name in COLUMNS[kind] if name not in ('tm', 'lr')]
    extra = [float(row) for row in range(0, ROWS, SCALE)]
    fields = [sampled_field(kind, field + 1) if field + 1 < len(COLUMNS[kind]) else extra
              for field in taken]
    assert [list(values) for values in result] == fields


BAD_LOGS = [
    # id, the log's text for a kind, what the readers give: a check of the
    # data, or (exception, line of the training reader, line of the test reader)
    ('empty', lambda kind: '', no_rows),
    ('header only', lambda kind: HEADERS[kind] + '\n', no_rows),
    ('random bytes', random_bytes, NOT_UTF_8 or (ValueError, 7, 13)),
    ('non-UTF-8 header',
     lambda kind: clean_log(kind).replace('NumIters', 'It\xe9rations\xff', 1),
     NOT_UTF_8 or clean_data),
    ('non-UTF-8 sample', bad_sample, NOT_UTF_8 or (ValueError, 8, 15)),
    ('CRLF line ends', lambda kind: clean_log(kind).replace('\n', '\r\n'), clean_data),
    ('trailing blank lines', lambda kind: clean_log(kind) + '\n\n\n', clean_data),
    ('last field missing', each_line(lambda line: line.rsplit(',', 1)[0]), loss_missing),
    ('one field too many', extra_field, shifted_by_one_field),
]


def bare_read(kind, log_file):
    """The reader's pandas calls written out: (result, None) or (None, error)."""
    try:
        frame = pd.read_csv(log_file, names=COLUMNS[kind])
        return tuple(pd.to_numeric(frame[name].values[1::SCALE])
                     for name in COLUMNS[kind] if name not in ('tm', 'lr')), None
    except Exception as error:  # noqa: compared with what the module raised
        return None, error


def images(directory):
    return glob.glob(os.path.join(str(directory), '*.jpg'))


@pytest.fixture
def clean_logs(tmpdir):
    """A clean training log and test log, by kind ('train', 'test')."""
    return {'train': support.write_log(tmpdir, 'clean.train', clean_log('train')),
            'test': support.write_log(tmpdir, 'clean.test', clean_log('test'))}


def show_logs_with(kind, bad_log, clean_logs):
    """show_logs with the bad log as the training or as the test log."""
    if kind == 'train':
        return lambda: curvedeck.show_logs(bad_log, clean_logs['test'], SCALE)
    return lambda: curvedeck.show_logs(clean_logs['train'], bad_log, SCALE)


def check_bad_log(kind, path, outcome, clean_logs, directory):
    reader = READERS[kind]
    bare_result, bare_error = bare_read(kind, path)
    show = show_logs_with(kind, path, clean_logs)
    try:
        if callable(outcome):
            result = reader(path, SCALE)
            assert bare_error is None
            outcome(kind, result)
            for values, bare_values in zip(result, bare_result):
                assert values.dtype == bare_values.dtype
                numpy.testing.assert_array_equal(values, bare_values)
            assert len(result) == len(bare_result)
            assert show() is None
            assert len(images(directory)) == 1
        else:
            error_type, train_line, test_line = outcome
            line = train_line if kind == 'train' else test_line
            error, entries = support.failure(reader, path, SCALE)
            assert type(error) is type(bare_error) and isinstance(error, error_type)
            assert str(error) == str(bare_error)
            assert entries == [(TRACEBACK_NAMES[kind], line)]
            show_error, show_entries = support.failure(show)
            assert type(show_error) is type(error)
            show_line = 19 if kind == 'train' else 25
            assert show_entries == [('log.curvedeck.show_logs', show_line),
                                    (TRACEBACK_NAMES[kind], line)]
            assert images(directory) == []
    finally:
        plt.close('all')


@pytest.mark.parametrize('kind', ['train', 'test'])
@pytest.mark.parametrize('make_log, outcome', [case[1:] for case in BAD_LOGS],
                         ids=[case[0] for case in BAD_LOGS])
def test_bad_log_gives_data_or_pandas_error(tmpdir, clean_logs, kind, make_log, outcome):
    path = support.write_log(tmpdir, 'bad.' + kind, make_log(kind))
    check_bad_log(kind, path, outcome, clean_logs, tmpdir)


@pytest.mark.parametrize('kind', ['train', 'test'])
def test_directory_as_log_fails_in_read_csv(tmpdir, clean_logs, kind):
    directory = tmpdir.mkdir('a-directory.' + kind)
    check_bad_log(kind, str(directory), (support.read_csv_error(str(directory)), 6, 12), clean_logs,
                  tmpdir)


FIFTY_MB = 50 * 1024 * 1024


@pytest.mark.parametrize('make_line, outcome', [
    (lambda: '7' * FIFTY_MB, no_rows),
    (lambda: HEADERS['train'] + '\n100,0.5,0.01,' + 'x' * FIFTY_MB + '\n', (ValueError, 8, 15)),
], ids=['one line of digits', 'header and one long word'])
@pytest.mark.heavy
def test_fifty_megabyte_line(tmpdir, clean_logs, make_line, outcome):
    path = support.write_log(tmpdir, 'huge.train', make_line())
    try:
        check_bad_log('train', path, outcome, clean_logs, tmpdir)
    finally:
        os.remove(path)
