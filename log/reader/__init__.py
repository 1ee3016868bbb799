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
"""
from __future__ import absolute_import, division, print_function

from log.reader.converter import convert
from log.reader.finding import log_kind, runs_in_directory
from log.reader.follower import Follower, Update
from log.reader.log_file import RunLogError
from log.reader.names import (ITERATIONS, LEADING_COLUMNS, LEARNING_RATE, SECONDS, run_name)
from log.reader.resumed import drop_superseded
from log.reader.run import Run, read

__all__ = ['ITERATIONS', 'LEADING_COLUMNS', 'LEARNING_RATE', 'SECONDS', 'Follower', 'Run',
           'RunLogError', 'Update', 'convert', 'drop_superseded', 'log_kind', 'read', 'run_name',
           'runs_in_directory']
