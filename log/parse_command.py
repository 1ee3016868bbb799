"""Command line: python -m log parse RAW_LOG [--out-dir DIR]

Converts the console log of a training run into its parsed logs,
RAW_LOG.train and RAW_LOG.test, in the CSV format of the training tool's
log converter, and prints their paths. Exit status 0 on success, 1 with one
line on standard error when the log cannot be read or the files cannot be
written, 2 for a usage error.
"""
from __future__ import absolute_import, division, print_function

import argparse
import os
import sys
import tempfile

from log import runlog, runs

# The columns of a test log when the run printed no test row.
ROW_COLUMNS = ('NumIters', 'Seconds', 'LearningRate')


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog='python -m log parse',
        description='Convert the console log of a training run into its parsed logs RAW_LOG.train '
                    'and RAW_LOG.test (CSV, as the training tool\'s log converter writes them) and '
                    'print their paths.')
    parser.add_argument('raw_log', metavar='RAW_LOG', help='the console log that the training run printed')
    parser.add_argument('--out-dir', metavar='DIR', default=None,
                        help='directory to write the two files in (default: beside RAW_LOG)')
    return parser.parse_args(argv)


def read_tables(raw_log):
    """The training and test tables of a console log, as lists of
    (names, rows) parts. Raises RunLogError."""
    reader = runlog.Reader()
    try:
        fd = os.open(raw_log, os.O_RDONLY)
    except (OSError, IOError) as error:
        raise runs.log_error(raw_log, runs.os_message(error))
    try:
        if os.path.isdir(raw_log):
            raise runs.log_error(raw_log, 'is a directory, not a log file')
        try:
            (end, kind, problem, train, test, train_columns,
             test_columns) = reader.scan(fd, 0, True)
        except (OSError, IOError) as error:
            raise runs.log_error(raw_log, runs.os_message(error))
        size = os.fstat(fd).st_size
    finally:
        os.close(fd)
    if problem is not None:
        line, message = problem
        raise runs.log_error(raw_log, message, line)
    if kind is None:
        if size == 0:
            raise runs.log_error(raw_log, 'empty file, not a log')
        raise runs.log_error(raw_log, 'not a console log of a training run (no log line)')
    if kind != 'console':
        raise runs.log_error(raw_log, 'already a parsed log, not a console log')
    if not train:
        raise runs.log_error(raw_log, 'no training row')
    if not test:
        test = [(test_columns or ROW_COLUMNS, b'')]
    return train, test


def write_table(path, parts):
    """Writes the parts of a table to `path` through a temporary file beside
    it, renamed into place once whole."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix='.' + os.path.basename(path) + '.', dir=directory)
    try:
        try:
            for names, rows in parts:
                runlog.write_csv(fd, names, rows)
        finally:
            os.close(fd)
        os.chmod(temporary, 0o666 & ~current_umask())
        os.rename(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def main(argv):
    arguments = parse_arguments(argv)
    raw_log = arguments.raw_log
    out_dir = arguments.out_dir
    if out_dir is None:
        out_dir = os.path.dirname(raw_log)
    name = os.path.basename(raw_log)
    outputs = [os.path.join(out_dir, name + '.train'), os.path.join(out_dir, name + '.test')]
    try:
        tables = read_tables(raw_log)
        if out_dir and not os.path.isdir(out_dir):
            raise runs.RunLogError('%s: no such directory' % out_dir)
        for path, parts in zip(outputs, tables):
            write_table(path, parts)
    except runs.RunLogError as error:
        print('error: %s' % error, file=sys.stderr)
        return 1
    except (OSError, IOError) as error:
        where = getattr(error, 'filename', None)
        message = error.strerror or str(error)
        print('error: %s%s' % (where + ': ' if where else '', message), file=sys.stderr)
        return 1
    for path in outputs:
        print(path)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
