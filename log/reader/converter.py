"""The log converter: a console log turned into its parsed logs X.train and
X.test, byte for byte as the training tool's converter writes them (the
C++ reader writes the CSV)."""
from __future__ import absolute_import, division, print_function

import os

from log import files, runlog
from log.reader.log_file import LogFile, RunLogError, log_error
from log.reader.names import LEADING_COLUMNS, parsed_log_paths
from log.reader.several_runs import TableRuns, latest_new_run


class Conversion(object):
    """What convert_log wrote: the paths of the parsed logs, and new_run,
    None, or of a log that holds several runs the NewRun where the last
    begins (the parsed logs hold them all, each under its own header)."""

    def __init__(self, paths, new_run):
        self.paths = paths
        self.new_run = new_run


class ConsoleTables(object):
    """A console log's training and test tables, as lists of (names, rows)
    parts, and the NewRun of its last run or None."""

    def __init__(self, train, test, new_run):
        self.train = train
        self.test = test
        self.new_run = new_run


def console_tables(console_log):
    """The ConsoleTables of a console log: all of its rows; a log without a
    test row gets a test table of the leading columns alone. Raises
    RunLogError."""
    _, result = LogFile(console_log).scan(finish=True)
    if result.kind != 'console':
        raise log_error(console_log, 'already a parsed log, not a console log')
    if not result.train:
        raise log_error(console_log, 'no training row')
    test = result.test or [(result.test_columns or LEADING_COLUMNS, b'')]
    train_runs, test_runs = TableRuns('train'), TableRuns('test')
    train_runs.last_run(result.train)
    test_runs.last_run(result.test)
    return ConsoleTables(result.train, test, latest_new_run(train_runs.begun, test_runs.begun))


def write_tables(paths, tables):
    """Writes each table (its parts) to its path: all of them, or none."""
    with files.replacing_together(paths) as descriptors:
        for path, descriptor, parts in zip(paths, descriptors, tables):
            with files.naming_failures(path):
                for names, rows in parts:
                    runlog.write_csv(descriptor, names, rows)


def convert_log(console_log, out_dir=None):
    """Writes the parsed logs of a console log, beside it or in out_dir,
    both or neither (see files.replacing_together); returns the Conversion.
    Raises RunLogError for a log it cannot read or an out_dir that is no
    directory, and files.WriteError for a file it cannot write."""
    if out_dir and not os.path.isdir(out_dir):
        reason = 'not a directory' if os.path.exists(out_dir) else 'no such directory'
        raise RunLogError('%s: %s' % (out_dir, reason))
    tables = console_tables(console_log)
    paths = parsed_log_paths(console_log, out_dir)
    write_tables(paths, [tables.train, tables.test])
    return Conversion(paths, tables.new_run)


def convert(console_log, out_dir=None):
    """convert_log, returning the paths of the parsed logs."""
    return convert_log(console_log, out_dir).paths
