"""The log converter: a console log turned into its parsed logs X.train and
X.test, byte for byte as the training tool's converter writes them (the
C++ reader writes the CSV)."""
from __future__ import absolute_import, division, print_function

import os

from log import files, runlog
from log.reader.log_file import LogFile, RunLogError, log_error
from log.reader.names import LEADING_COLUMNS, parsed_log_paths


def console_tables(console_log):
    """The training and test tables of a console log, as lists of (names,
    rows) parts; a log without a test row gets a test table of the leading
    columns alone. Raises RunLogError."""
    _, result = LogFile(console_log).scan(finish=True)
    if result.kind != 'console':
        raise log_error(console_log, 'already a parsed log, not a console log')
    if not result.train:
        raise log_error(console_log, 'no training row')
    test = result.test or [(result.test_columns or LEADING_COLUMNS, b'')]
    return result.train, test


def write_table(path, parts):
    """Writes the parts of a table to `path`, whole or not at all."""
    with files.replacing(path) as descriptor:
        for names, rows in parts:
            runlog.write_csv(descriptor, names, rows)


def convert(console_log, out_dir=None):
    """Writes the parsed logs of a console log, beside it or in out_dir;
    returns their paths. Raises RunLogError for a log it cannot read and
    files.WriteError for a file it cannot write."""
    tables = console_tables(console_log)
    if out_dir and not os.path.isdir(out_dir):
        raise RunLogError('%s: no such directory' % out_dir)
    paths = parsed_log_paths(console_log, out_dir)
    for path, parts in zip(paths, tables):
        write_table(path, parts)
    return paths
