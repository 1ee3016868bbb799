"""TensorBoard event files as runs of the model of every run: the scalars
that event_files.py reads, made a training and a test table.

A run is an event file, or a folder of them (its files read in the order
they were written), with the files of the Keras phase folders train/ and
validation/ below it: those are one run, validation/'s every tag an
evaluation series. Each tag is a series by its name under the naming
rule, so a tag the rule calls evaluation (val_loss, test_accuracy) goes
to the test table; a tag of the learning rate (lr, epoch_lr,
learning_rate, lr-Adam), when a table has one, is its LearningRate.

A table's rows are its tags' steps, NumIters, every step logged (no
sampling): the points of every tag at one step share a row, and of a tag
with several points at a step (Lightning logs `epoch` twice a step) the
last is its value there. Seconds is the step's first wall time less the
run's first. The event reader has already cut the points that a restart
went back over, as TensorBoard does, so the rule of a resumed run has
nothing left to do."""
from __future__ import absolute_import, division, print_function

import collections
import os
import re
import struct
import threading

import numpy

from log import runlog
from log.reader.event_files import EventRunReader, event_files_in, is_event_file_name
from log.reader.follower import Update
from log.reader.format_tables import Cells, is_evaluation_series, make_table
from log.reader.log_file import empty_frame
from log.reader.names import ITERATIONS, KERAS_PHASES, LEARNING_RATE, SECONDS

# The phase folder whose tags are all evaluation series.
VALIDATION_PHASE = KERAS_PHASES[1]
LEARNING_RATE_TAG = re.compile(r'^(?:epoch_)?(?:lr|learning_rate)(?:-.*)?$')
# A record starts with its length (8 bytes) and the masked CRC32C of those.
RECORD_HEAD = struct.Struct('<QI')
CRC_MASK_DELTA = 0xA282EAD8


class EventPart(collections.namedtuple('EventPart', 'path phase')):
    """One part of an event run: an event file or a folder of them, and the
    phase folder it is (KERAS_PHASES) or None."""
    __slots__ = ()


def phase_of(folder):
    name = os.path.basename(os.path.normpath(folder))
    return name if name in KERAS_PHASES else None


def event_run_parts(path):
    """The EventParts of the run at `path`: an event file; or a folder's own
    event files and those of its train/ and validation/ folders, the
    parts that hold any. [] for a folder that holds none."""
    if not os.path.isdir(path):
        return [EventPart(path, phase_of(os.path.dirname(os.path.abspath(path))))]
    parts = [EventPart(path, phase_of(path))] if event_files_in(path) else []
    for phase in KERAS_PHASES:
        folder = os.path.join(path, phase)
        if event_files_in(folder):
            parts.append(EventPart(folder, phase))
    return parts


def masked_crc(data):
    crc = runlog.crc32c(data, 'best')
    return (((crc >> 15) | (crc << 17)) + CRC_MASK_DELTA) & 0xFFFFFFFF


def starts_with_a_record(start):
    """An event file's first bytes: a record's length whose checksum holds."""
    if len(start) < RECORD_HEAD.size:
        return False
    _, length_crc = RECORD_HEAD.unpack_from(start)
    return length_crc == masked_crc(start[:8])


def is_event_file(path, start):
    """An event file by its name, or by its first bytes `start`."""
    return is_event_file_name(os.path.basename(path)) or starts_with_a_record(start)


class EventRunFiles(object):
    """The parts of one event run, each read by an EventRunReader from where
    the last poll stopped; the parts are looked for again at each poll
    (validation/ is written once the first epoch ends)."""

    def __init__(self, path):
        self.path = path
        self.readers = collections.OrderedDict()

    def poll(self, finish=False):
        """Reads what the parts gained; True when points came or went."""
        changed = False
        for part in event_run_parts(self.path):
            reader = self.readers.get(part)
            if reader is None:
                reader = self.readers[part] = EventRunReader(part.path)
            changed = reader.poll(finish) or changed
        return changed

    @property
    def warnings(self):
        """The EventWarnings of the files whose reading stopped."""
        return [warning for reader in self.readers.values() for warning in reader.warnings]

    def tables(self):
        """(training table, test table or None) of the points read so far."""
        return event_tables([(part.phase, reader.series)
                             for part, reader in self.readers.items()])


def read_event_tables(path, finish=True):
    """(training table, test table or None, warnings) of the event run at
    `path`, a line for each EventWarning as the other readers give theirs;
    without `finish` a record cut short at a file's end is being written,
    and waited for untold."""
    files = EventRunFiles(path)
    files.poll(finish)
    train, test = files.tables()
    return train, test, [str(warning) for warning in files.warnings]


def event_tables(parts):
    """(training table, test table or None) of the series of a run's parts,
    [(phase, {tag: EventSeries})]."""
    train_points, test_points = collections.OrderedDict(), collections.OrderedDict()
    for phase, series in parts:
        for tag, points in series.items():
            if not len(points.steps):
                continue
            evaluation = phase == VALIDATION_PHASE or is_evaluation_series(tag)
            held = test_points if evaluation else train_points
            # A tag written to the run folder and to its phase folder too.
            held[tag] = joined_points(held[tag], points) if tag in held else points
    every_points = list(train_points.values()) + list(test_points.values())
    if not every_points:
        return empty_frame([ITERATIONS]), None
    first_wall_time = min(points.wall_times.min() for points in every_points)
    train = step_table(train_points, first_wall_time)
    test = step_table(test_points, first_wall_time)
    return train, (test if len(test.index) else None)


def joined_points(points, more):
    return type(points)(*(numpy.concatenate(pair) for pair in zip(points, more)))


def learning_rate_tag(tags):
    """The one tag of the learning rate among `tags`, else None."""
    found = [tag for tag in tags if LEARNING_RATE_TAG.match(tag.split('/')[-1])]
    return found[0] if len(found) == 1 else None


def step_table(points_by_tag, first_wall_time):
    """One table of the tags' points, a row for each step that any of them
    logged, in the order of the steps; of a tag's points at one step the
    last written is its value there, as a newer row replaces an older one
    in every run. Seconds is the first wall time logged at the step."""
    if not points_by_tag:
        return empty_frame([ITERATIONS])
    learning_rate = learning_rate_tag(list(points_by_tag))
    shared = shared_rising_steps(list(points_by_tag.values()))
    if shared is not None:
        # Every tag logged once at each of the same steps, as a writer that
        # logs them all at every step writes them: the rows are those steps,
        # with no sorting and no search.
        every_points = list(points_by_tag.values())
        # The first wall time at each step, made in one pass with the first
        # comparison (a copy first would be one more pass over them).
        if len(every_points) == 1:
            seconds = every_points[0].wall_times - first_wall_time
        else:
            seconds = numpy.minimum(every_points[0].wall_times, every_points[1].wall_times)
            for points in every_points[2:]:
                numpy.minimum(seconds, points.wall_times, out=seconds)
            seconds -= first_wall_time
        every_row = numpy.ones(len(shared), dtype=bool)
        series = [(LEARNING_RATE if tag == learning_rate else tag,
                   Cells(points.values.astype(numpy.float64, copy=False), every_row))
                  for tag, points in points_by_tag.items()]
        return make_table(shared, {SECONDS: seconds}, series)
    every_steps = numpy.concatenate([points.steps for points in points_by_tag.values()])
    every_wall_times = numpy.concatenate([points.wall_times for points in points_by_tag.values()])
    order = numpy.argsort(every_steps, kind='mergesort')
    sorted_steps = every_steps[order]
    starts = numpy.ones(len(order), dtype=bool)
    starts[1:] = sorted_steps[1:] != sorted_steps[:-1]
    steps = sorted_steps[starts]
    seconds = numpy.minimum.reduceat(every_wall_times[order], numpy.flatnonzero(starts))
    seconds -= first_wall_time
    series = []
    for tag, points in points_by_tag.items():
        last = last_of_each_step(points.steps)
        values = numpy.full(len(steps), numpy.nan)
        present = numpy.zeros(len(steps), dtype=bool)
        rows = numpy.searchsorted(steps, points.steps[last])
        values[rows] = points.values[last]
        present[rows] = True
        series.append((LEARNING_RATE if tag == learning_rate else tag, Cells(values, present)))
    return make_table(steps, {SECONDS: seconds}, series)


def shared_rising_steps(every_points):
    """The steps of the tags' points when every tag has one point at each of
    the same rising steps, else None."""
    steps = every_points[0].steps
    if len(steps) > 1 and not (steps[1:] > steps[:-1]).all():
        return None
    for points in every_points[1:]:
        if not numpy.array_equal(points.steps, steps):
            return None
    return steps


def last_of_each_step(steps):
    """The positions of the last point at each step, by step."""
    order = numpy.argsort(steps, kind='mergesort')
    sorted_steps = steps[order]
    ends = numpy.ones(len(order), dtype=bool)
    ends[:-1] = sorted_steps[1:] != sorted_steps[:-1]
    return order[ends]


class EventFollower(object):
    """A Follower (see follower.py) of an event run: each poll reads what its
    files gained, and when points came its Update is the whole run so far
    (restarted), its tables made again of every point held."""

    def __init__(self, path):
        self.path = path
        self.files = EventRunFiles(path)
        self.polling = threading.Lock()
        self.read_once = False
        self.warnings_told = 0
        self.train_columns = [ITERATIONS]
        self.test_columns = None

    def poll(self):
        with self.polling:
            changed = self.files.poll(finish=False)
            warnings = self.files.warnings
            # A file read again from its start tells its warning again.
            self.warnings_told = min(self.warnings_told, len(warnings))
            new_warnings = [str(warning) for warning in warnings[self.warnings_told:]]
            self.warnings_told = len(warnings)
            if self.read_once and not changed:
                test = None if self.test_columns is None else empty_frame(self.test_columns)
                return Update(empty_frame(self.train_columns), test, False, None, None,
                              warnings=new_warnings)
            train, test = self.files.tables()
            self.read_once = True
            self.train_columns = list(train.columns)
            self.test_columns = None if test is None else list(test.columns)
            return Update(train, test, True, None, None, warnings=new_warnings)
