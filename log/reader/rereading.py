"""Following another trainer's log (a JSON-lines log, a trainer state, a
trainer's CSV file): these logs are small, and a trainer state is written
whole again at each save, so each poll that finds the log changed reads it
again whole, and its Update is the whole run so far (restarted)."""
from __future__ import absolute_import, division, print_function

import os
import threading

from log.reader.follower import Update
from log.reader.log_file import empty_frame
from log.reader.names import ITERATIONS
from log.reader.resumed import drop_superseded
from log.reader.run import other_trainer_tables
from log.reader.trainer_state import run_folder_states


class _Kind(object):
    """What a follower's `log` tells of the log: its kind."""

    def __init__(self, kind):
        self.kind = kind


class RereadingFollower(object):
    """A Follower (see follower.py) of another trainer's log of `kind`: a
    poll reads the log again whole when a stat finds it changed."""

    def __init__(self, path, kind):
        self.path = path
        self.log = _Kind(kind)
        self.polling = threading.Lock()
        self.seen = None
        self.train_columns = [ITERATIONS]
        self.test_columns = None

    def files(self):
        if os.path.isdir(self.path):
            return run_folder_states(self.path)
        return [self.path]

    def stamp(self):
        """What changes when a file of the log is written: None when one
        cannot be read (the reading tells why)."""
        try:
            return tuple((status.st_ino, status.st_size, status.st_mtime)
                         for status in (os.stat(path) for path in self.files()))
        except OSError:
            return None

    def poll(self):
        with self.polling:
            stamp = self.stamp()
            if stamp is not None and stamp == self.seen:
                test = None if self.test_columns is None else empty_frame(self.test_columns)
                return Update(empty_frame(self.train_columns), test, False, None, None)
            train, test, _ = other_trainer_tables(self.path, self.log.kind, finish=False)
            train, test = drop_superseded(train), drop_superseded(test)
            self.seen = stamp
            self.train_columns = list(train.columns)
            self.test_columns = None if test is None else list(test.columns)
            return Update(train, test, True, None, None)
