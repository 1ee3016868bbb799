"""The reader: training runs read from their logs, with no drawing and no
command line.

A run's log is either the console log that training printed or the parsed
logs (CSV files, one per table) that the log converter made of it; which
of the two a file is, is read from its content. The bytes are read by the
C++ extension log.runlog in one streaming pass, without the interpreter's
lock; the rows come back as pandas DataFrames with the file's column names,
numbers as float64.

    run = reader.read('train.log')             # a console log
    run = reader.read('train.log.train')       # train.log.test is read too
    follower = reader.Follower('train.log')    # a run still being written
    update = follower.poll()                   # the rows new since the last poll
    run = reader.read('s3://bucket/exp/train.log')   # through fsspec, Python 3

A log that holds several runs (another net's run appended to the log of an
earlier one) is read as its last run, by that run's own columns; the Run's
new_run (an Update's train_new_run, test_new_run) says where it begins
(see several_runs.py).

The logs of other trainers are runs too, found by their names and first
lines (finding.format_kind): JSON-lines logs (json_lines.py), the Hugging
Face Trainer's state (trainer_state.py) and trainers' CSV files
(trainer_csv.py); their tables may add an Epoch column. So are TensorBoard
event files, a run folder of them, and every run of a logdir that
runs_in_directory finds (event_runs.py).
"""
from __future__ import absolute_import, division, print_function

from log.reader.converter import convert, convert_log
from log.reader.finding import format_kind, log_kind, runs_in_directory, unreadable_files
from log.reader.follower import Follower, Update
from log.reader.log_file import RunLogError
from log.reader.names import (EPOCHS, ITERATIONS, LEADING_COLUMNS, LEARNING_RATE, SECONDS,
                              run_name)
from log.reader.resumed import drop_superseded
from log.reader import remote, run as _run
from log.reader.run import Run
from log.reader.several_runs import NewRun



def read(path, test_path=None, keep_superseded=True):
    """The run whose log is `path` (see run.read); a URL that fsspec opens
    is read through a local copy (see remote.py)."""
    if remote.is_url(path):
        return remote.read(path, _run.read, test_path, keep_superseded)
    return _run.read(path, test_path, keep_superseded)


__all__ = ['EPOCHS', 'ITERATIONS', 'LEADING_COLUMNS', 'LEARNING_RATE', 'SECONDS', 'Follower',
           'NewRun', 'Run', 'RunLogError', 'Update', 'convert', 'convert_log', 'drop_superseded',
           'format_kind', 'log_kind', 'read', 'run_name', 'runs_in_directory',
           'unreadable_files']
