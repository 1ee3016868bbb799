"""TensorBoard event files (events.out.tfevents.*), read by the C++ reader
log.runlog.EventReader: the scalars of each tag as TensorBoard's own loader
keeps them, every point, no sampling.

A run is a folder of event files, read in the order they were written (by
the time in their names). A logdir is a tree of such folders, each one a run
named by its path below the logdir ('.' for the logdir itself), as
TensorBoard names them; Keras writes a run's training and validation
events to train/ and validation/ below it, which find_event_folders tells.

    run = read_event_run('logs/run1/train')     # run.series['epoch_loss'].values
    for folder in find_event_folders('logs'):   # EventFolder(name, path, run, phase)
        ...
    events = EventRunReader('logs/run1/train')  # a run still being written
    events.poll()                               # True when points came
"""
from __future__ import absolute_import, division, print_function

import collections
import os
import re

import numpy

from log import runlog
from log.reader.log_file import log_error, os_message
from log.reader.names import EVENT_FILE_MARK, KERAS_PHASES

class EventSeries(collections.namedtuple('EventSeries', 'steps wall_times values')):
    """One tag's points in file order: steps (int64), wall_times (float64
    seconds since the epoch) and values (float64), numpy arrays of one
    length."""
    __slots__ = ()


class EventFolder(collections.namedtuple('EventFolder', 'name path run phase')):
    """A folder that holds event files: name, its path below the logdir as
    TensorBoard names the run ('.' for the logdir itself); path; run, the
    name of the run it belongs to (the name without a Keras phase folder);
    phase, 'train' or 'validation' for the Keras phase folders, None
    otherwise."""
    __slots__ = ()


class EventWarning(collections.namedtuple('EventWarning', 'path offset message')):
    """A record that stopped the reading of its file: the file, the record's
    byte offset and why. The points before it are kept."""
    __slots__ = ()

    def __str__(self):
        return '%s: byte %d: %s; the file is read up to there' % (self.path, self.offset, self.message)


def is_event_file_name(name):
    return EVENT_FILE_MARK in name and not name.endswith('.profile-empty')


def _written_order(name):
    """The order a run's event files were written in: by the seconds in
    their names (events.out.tfevents.<seconds>.<host>...), then by name;
    names without the seconds after the others."""
    found = re.search(r'tfevents\.(\d+)', name)
    if found:
        return (0, int(found.group(1)), name)
    return (1, 0, name)


def event_files_in(directory):
    """The event files directly in `directory`, in the order they were
    written; [] when it cannot be listed."""
    try:
        names = os.listdir(directory)
    except OSError:
        return []
    files = [name for name in names if is_event_file_name(name)
             and os.path.isfile(os.path.join(directory, name))]
    return [os.path.join(directory, name) for name in sorted(files, key=_written_order)]


def find_event_folders(logdir):
    """Every folder at or below `logdir` that holds event files, as
    EventFolders sorted by name; symbolic links to folders are not
    followed."""
    folders = []
    for directory, subdirectories, names in os.walk(logdir):
        subdirectories.sort()
        if not any(is_event_file_name(name) for name in names):
            continue
        name = os.path.relpath(directory, logdir).replace(os.sep, '/')
        head, last = name.rpartition('/')[0], name.rpartition('/')[2]
        if last in KERAS_PHASES and name != '.':
            folders.append(EventFolder(name, directory, head or '.', last))
        else:
            folders.append(EventFolder(name, directory, name, None))
    return sorted(folders, key=lambda folder: folder.name)


class _FileState(object):
    """Where the reading of one event file stands."""

    def __init__(self, path, number):
        self.path = path
        self.number = number
        self.offset = 0
        self.identity = None
        # A record that stopped the reading: the file is not read on.
        self.stopped = False


class _TagPoints(object):
    """One tag's points as chunks of arrays, joined when asked for."""

    def __init__(self):
        self.plugin = None
        self.chunks = []

    def add(self, steps, wall_times, values):
        if len(steps):
            self.chunks.append((steps, wall_times, values))

    def purge(self, step):
        """Drops the points at `step` and above, as a restart does."""
        kept = []
        for steps, wall_times, values in self.chunks:
            below = steps < step
            if below.all():
                kept.append((steps, wall_times, values))
            elif below.any():
                kept.append((steps[below], wall_times[below], values[below]))
        self.chunks = kept

    def series(self):
        if not self.chunks:
            empty = numpy.empty(0)
            return EventSeries(numpy.empty(0, dtype=numpy.int64), empty, empty.copy())
        if len(self.chunks) > 1:
            self.chunks = [tuple(numpy.concatenate(parts) for parts in zip(*self.chunks))]
        return EventSeries(*self.chunks[0])


class EventRunReader(object):
    """The scalars of one run, a folder of event files or the files given,
    read on from where the last poll stopped.

    series: {tag: EventSeries}, the tags of the scalars plugin in the order
    they came; warnings: the EventWarnings of files whose reading stopped.
    A file that shrinks or is replaced, or a new file written before one
    read already, has the run read again from the start."""

    def __init__(self, path):
        self.path = path
        self.start_over()

    def start_over(self):
        self.reader = runlog.EventReader()
        self.files = []
        self.warnings = []
        self._tags = collections.OrderedDict()

    def _listed_files(self):
        if os.path.isdir(self.path):
            return event_files_in(self.path)
        return [self.path]

    def poll(self, finish=False):
        """Reads what the run's files hold beyond what was read; True when
        points came or went. With `finish` the files are taken as complete:
        a record cut short by a file's end is then a warning, not a record
        still being written."""
        paths = self._listed_files()
        known = [state.path for state in self.files]
        if paths[:len(known)] != known:
            self.start_over()
            known = []
        for path in paths[len(known):]:
            self.files.append(_FileState(path, len(self.files) + 1))
        changed = False
        for state in self.files:
            if state.stopped:
                continue
            scan = self._scan(state, finish)
            if scan is None:
                # The file was replaced or shrank: read everything again.
                self.start_over()
                return self.poll(finish) or True
            changed = self._take(scan) or changed
            state.offset = scan.end
            if scan.problem is not None:
                state.stopped = True
                self.warnings.append(EventWarning(state.path, scan.problem[0], scan.problem[1]))
        return changed

    def _scan(self, state, finish):
        try:
            with open(state.path, 'rb') as stream:
                status = os.fstat(stream.fileno())
                identity = (status.st_dev, status.st_ino)
                if state.identity not in (None, identity) or status.st_size < state.offset:
                    return None
                state.identity = identity
                return self.reader.scan(stream.fileno(), state.offset, finish, state.number)
        except (IOError, OSError) as error:
            raise log_error(state.path, os_message(error))

    def _take(self, scan):
        for tag, step in scan.purges:
            self._tags[tag].purge(step)
        for tag, plugin, steps, wall_times, values in scan.series:
            points = self._tags.get(tag)
            if points is None:
                points = self._tags[tag] = _TagPoints()
            points.plugin = plugin
            if plugin == 'other':
                # Never a scalar: its points go.
                points.chunks = []
                continue
            points.add(numpy.frombuffer(steps, dtype=numpy.int64),
                       numpy.frombuffer(wall_times, dtype=numpy.float64),
                       numpy.frombuffer(values, dtype=numpy.float64))
        return bool(scan.purges or scan.series)

    @property
    def series(self):
        return collections.OrderedDict((tag, points.series()) for tag, points in self._tags.items()
                                       if points.plugin == 'scalars')


class EventRun(collections.namedtuple('EventRun', 'path series warnings')):
    """What an event file or a run folder holds: its path, series {tag:
    EventSeries} and warnings [EventWarning]."""
    __slots__ = ()


def read_event_run(path):
    """The scalars of a folder of event files, or of one event file, taken
    as complete: a record cut short at a file's end is a warning."""
    events = EventRunReader(path)
    events.poll(finish=True)
    return EventRun(path, events.series, list(events.warnings))
