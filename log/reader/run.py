"""A training run read whole from its logs: a console log, or a parsed
training log X.train read with its test log X.test; or the test log of a
run whose training log is not there, read as an evaluation-only run."""
from __future__ import absolute_import, division, print_function

import os

from log.reader.event_runs import read_event_tables
from log.reader.finding import (EVENTS, JSON_LINES, TRAINER_CSV, TRAINER_STATE, event_runs_in,
                                format_kind)
from log.reader.json_lines import read_json_lines
from log.reader.log_file import LogFile, empty_frame, log_error
from log.reader.names import LEADING_COLUMNS, paired_test_path, run_name
from log.reader.resumed import drop_superseded
from log.reader.several_runs import latest_new_run
from log.reader.trainer_csv import read_trainer_csv
from log.reader.trainer_state import read_trainer_state


# What an event run without a row is told as.
NO_SCALAR = 'no scalar in its event files'


class Run(object):
    """A training run: its name, the paths read and its tables (the test
    table None when it has none). Of a log that holds several runs (see
    several_runs.py) the tables are the last run's, by its own columns,
    and new_run (a NewRun) says where it begins; new_run is None for a
    log of one run."""

    def __init__(self, name, path, test_path, train, test, new_run=None, warnings=()):
        self.name = name
        self.path = path
        self.test_path = test_path
        self.train = train
        self.test = test
        self.new_run = new_run
        self.warnings = list(warnings)

    def __repr__(self):
        return '<Run %r: %d training rows, %s test rows%s>' % (
            self.name, len(self.train), 'no' if self.test is None else len(self.test),
            '' if self.new_run is None else ', the last of %d runs' % self.new_run.runs)


def read(path, test_path=None, keep_superseded=True):
    """The run whose log is `path`: a console log, or a parsed training log
    (its test log X.test found beside X.train). `test_path` names the test
    log when the names do not pair up. With keep_superseded False, the
    tables come without the rows a resumed run replaced (the rule of
    resumed.py), dropped in the reader's memory rather than copied: what a
    resumed run's curves need, at the memory of its rows alone. The logs
    of other trainers (see finding.format_kind) are read by their own
    readers, TensorBoard event files among them: an event file, or a run
    folder of them (event_runs.py), or a logdir holding one such run
    below it. Raises RunLogError for bad input and
    for a log without a training row."""
    kind = format_kind(path) if test_path is None else None
    if kind is not None:
        return read_other_trainer(path, kind, keep_superseded)
    event_runs = event_runs_in(path) if test_path is None and os.path.isdir(path) else []
    if len(event_runs) == 1:
        return read_other_trainer(event_runs[0], EVENTS, keep_superseded)
    if event_runs:
        raise log_error(path, 'a logdir of %d event runs: read each of '
                        'runs_in_directory(path)' % len(event_runs))
    log = LogFile(path)
    _, result = log.scan(finish=True)
    if test_path is None and result.kind == 'parsed':
        test_path = paired_test_path(path)
    test_log = test_result = None
    if test_path is not None:
        test_log = LogFile(test_path, holds_test_rows=True)
        _, test_result = test_log.scan(finish=True)
    train, test = log.tables(result, keep_superseded)
    test_runs = log.test_runs
    if test_log is not None:
        test_train, test_test = test_log.tables(test_result, keep_superseded)
        # A parsed test log holds one table; a console log its test table.
        if test_result.kind == 'parsed':
            test, test_runs = test_train, test_log.train_runs
        else:
            test, test_runs = test_test, test_log.test_runs
    if len(train.index) == 0:
        raise log_error(path, 'no training row')
    return Run(run_name(path), path, test_path, train, test,
               latest_new_run(log.train_runs.begun, test_runs.begun))


def read_test_log(test_path):
    """The evaluation-only run of a test log without its training log: a
    parsed test log's table (or a console log's test table) as the run's
    test table, and a training table with no row. Raises RunLogError for
    bad input and for a log without a test row."""
    test_log = LogFile(test_path, holds_test_rows=True)
    _, result = test_log.scan(finish=True)
    train, test = test_log.tables(result, keep_superseded=False)
    if result.kind == 'parsed':
        test = train
    if test is None or len(test.index) == 0:
        raise log_error(test_path, 'no test row')
    return Run(run_name(test_path), None, test_path, empty_frame(LEADING_COLUMNS), test)


def read_other_trainer(path, kind, keep_superseded=True):
    """The run of another trainer's log of `kind` (see finding.format_kind);
    its tables hold every row, or with keep_superseded False those that
    the rule of a resumed run keeps. Raises RunLogError for bad input and
    for a log without a row."""
    train, test, warnings = other_trainer_tables(path, kind)
    if len(train.index) == 0 and (test is None or len(test.index) == 0):
        raise log_error(path, NO_SCALAR if kind == EVENTS else 'no training row')
    if not keep_superseded:
        train, test = drop_superseded(train), drop_superseded(test)
    return Run(run_name(path), path, None, train, test, warnings=warnings)


def other_trainer_tables(path, kind, finish=True):
    """(training table, test table or None, warnings) of another trainer's
    log of `kind`; without `finish` a JSON-lines log or an event run may
    be being written (a last line or record cut short is waited for,
    untold)."""
    if kind == JSON_LINES:
        return read_json_lines(path, finish)
    if kind == TRAINER_STATE:
        return read_trainer_state(path)[:2] + ([],)
    if kind == TRAINER_CSV:
        return read_trainer_csv(path) + ([],)
    if kind == EVENTS:
        return read_event_tables(path, finish)
    raise ValueError('no reader for logs of kind %r' % kind)
