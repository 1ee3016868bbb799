"""A training run read whole from its logs: a console log, or a parsed
training log X.train read with its test log X.test; or the test log of a
run whose training log is not there, read as an evaluation-only run."""
from __future__ import absolute_import, division, print_function

from log.reader.log_file import LogFile, empty_frame, log_error
from log.reader.names import LEADING_COLUMNS, paired_test_path, run_name


class Run(object):
    """A training run: its name, the paths read and its tables (the test
    table None when it has none)."""

    def __init__(self, name, path, test_path, train, test):
        self.name = name
        self.path = path
        self.test_path = test_path
        self.train = train
        self.test = test

    def __repr__(self):
        return '<Run %r: %d training rows, %s test rows>' % (
            self.name, len(self.train), 'no' if self.test is None else len(self.test))


def read(path, test_path=None):
    """The run whose log is `path`: a console log, or a parsed training log
    (its test log X.test found beside X.train). `test_path` names the test
    log when the names do not pair up. Raises RunLogError for bad input
    and for a log without a training row."""
    log = LogFile(path)
    _, result = log.scan(finish=True)
    if test_path is None and result.kind == 'parsed':
        test_path = paired_test_path(path)
    test_log = test_result = None
    if test_path is not None:
        test_log = LogFile(test_path)
        _, test_result = test_log.scan(finish=True)
    train, test = log.tables(result)
    if test_log is not None:
        test_train, test_test = test_log.tables(test_result)
        # A parsed test log holds one table; a console log its test table.
        test = test_train if test_result.kind == 'parsed' else test_test
    if len(train.index) == 0:
        raise log_error(path, 'no training row')
    return Run(run_name(path), path, test_path, train, test)


def read_test_log(test_path):
    """The evaluation-only run of a test log without its training log: a
    parsed test log's table (or a console log's test table) as the run's
    test table, and a training table with no row. Raises RunLogError for
    bad input and for a log without a test row."""
    test_log = LogFile(test_path)
    _, result = test_log.scan(finish=True)
    train, test = test_log.tables(result)
    if result.kind == 'parsed':
        test = train
    if test is None or len(test.index) == 0:
        raise log_error(test_path, 'no test row')
    return Run(run_name(test_path), None, test_path, empty_frame(LEADING_COLUMNS), test)
