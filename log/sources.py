"""The runs that the plot and summary commands are given: files and
directories on the command line turned into logs to read, read with the
run-log reader, and given names that tell them apart."""
from __future__ import absolute_import, division, print_function

import os
import re
import sys
import threading

from log import curves

# A line of a raw console log, as the training tool's logging library
# writes it: severity, month and day, time, thread, source file and line.
RAW_LOG_LINE = re.compile(br'(?m)^[IWEF]\d{4} \d\d:\d\d:\d\d\.\d+ +\d+ [^\s\]]+:\d+\] ')
# How much of a file in a directory is read to tell whether it is a raw
# console log: its first lines may be other programs' messages.
SNIFF_BYTES = 1 << 16
TRAIN_SUFFIX = '.train'
TEST_SUFFIX = '.test'


class CommandError(Exception):
    """A failure the command reports on one line and ends with exit 1."""


class Source(object):
    """A log to read: its path, and the RUN of the command line it came
    from (the same path, or the directory holding it)."""

    def __init__(self, path, given):
        self.path = path
        self.given = given


def find_sources(arguments):
    """The logs named by the command line's RUNs, in order: a file is one
    run; a directory is every run in it (see runs_in_directory)."""
    sources = []
    for given in arguments:
        if os.path.isdir(given):
            found = runs_in_directory(given)
            if not found:
                raise CommandError('%s: no run logs in it (raw console logs, or parsed '
                                   'training logs named *%s)' % (given, TRAIN_SUFFIX))
            sources.extend(Source(path, given) for path in found)
        else:
            sources.append(Source(given, given))
    return sources


def runs_in_directory(directory):
    """The runs of a directory, by name: its parsed training logs (X.train,
    read with their X.test) and its raw console logs (told by their lines);
    when a raw log X sits beside the X.train made from it, the raw log
    stands for both. Hidden files and everything else are passed over."""
    names = sorted(name for name in os.listdir(directory) if not name.startswith('.'))
    raw, parsed = [], []
    for name in names:
        path = os.path.join(directory, name)
        if not os.path.isfile(path) or name.endswith(TEST_SUFFIX):
            continue
        if name.endswith(TRAIN_SUFFIX):
            parsed.append(name)
        elif looks_like_raw_log(path):
            raw.append(name)
    parsed = [name for name in parsed if name[:-len(TRAIN_SUFFIX)] not in raw]
    return [os.path.join(directory, name) for name in sorted(raw + parsed)]


def looks_like_raw_log(path):
    try:
        with open(path, 'rb') as log_file:
            start = log_file.read(SNIFF_BYTES)
    except EnvironmentError:
        return False
    return RAW_LOG_LINE.search(start) is not None


def unique_names(paths, names):
    """The names made unique: runs that share a name are told apart by as
    few of their parent directories as it takes, and, where that cannot
    (one log given twice), by a number."""
    result = list(names)
    for name in set(names):
        group = [index for index, other in enumerate(names) if other == name]
        if len(group) < 2:
            continue
        parents = [os.path.abspath(os.path.dirname(paths[index])).split(os.sep) for index in group]
        labelled = [['/'.join([part for part in parts[-depth:] if part] + [name])
                     for parts in parents]
                    for depth in range(1, max(len(parts) for parts in parents) + 1)]
        most = len(set(labelled[-1]))
        if most == 1:
            continue
        labels = next(labels for labels in labelled if len(set(labels)) == most)
        for index, label in zip(group, labels):
            result[index] = label
    seen = {}
    for index, name in enumerate(result):
        seen[name] = seen.get(name, 0) + 1
        if seen[name] > 1:
            result[index] = '%s #%d' % (name, seen[name])
    return result


def text(value):
    """A name or message (or an exception) as the native str of this
    interpreter."""
    if isinstance(value, str):
        return value
    if isinstance(value, BaseException):
        try:
            return text(str(value))
        except UnicodeError:  # Python 2: a unicode message
            return text(unicode(value))  # noqa: F821 (Python 2)
    if sys.version_info[0] < 3:
        return value.encode('utf-8', 'replace')
    return value.decode('utf-8', 'replace')


def one_line(message):
    return ' '.join(text(message).split())


def naming(given, message):
    """A reader's message, with the RUN in front when it does not name it."""
    message = one_line(message)
    if given in message:
        return message
    return '%s: %s' % (given, message)


def read_source(source, scan=None):
    """runs.read of a source, as the reader's Run; a CommandError naming the
    RUN when it cannot be read or holds no rows. scan: what runs.scan_run
    gave for it already (a RunScan, or the error it raised)."""
    from log import runs
    try:
        if scan is None:
            scan = runs.scan_run(source.path)
        elif isinstance(scan, BaseException):
            raise scan
        run = scan.run()
    except runs.RunLogError as error:
        raise CommandError(naming(source.path, error))
    except EnvironmentError as error:
        raise CommandError('%s: %s' % (source.path, one_line(error.strerror or error)))
    if not curves.has_rows(run.train):
        raise CommandError('%s: no training rows' % source.path)
    return run


def read_runs(sources, scans=None):
    """Every source read, as RunTables with unique names, in order. scans:
    the runs.scan_run of each source made already (see Reading)."""
    scans = scans if scans is not None else [None] * len(sources)
    read = [read_source(source, scan) for source, scan in zip(sources, scans)]
    names = unique_names([source.path for source in sources], [text(run.name) for run in read])
    return [curves.RunTables(name, run.train, run.test) for name, run in zip(names, read)]


class Reading(object):
    """The logs of the sources read in a thread of its own, begun at once.
    Reading bytes holds neither the interpreter's lock nor needs pandas, so
    the caller's imports (pandas, matplotlib) go on meanwhile; runs() waits
    for the logs and gives what read_runs gives, its errors in the order of
    the sources."""

    def __init__(self, sources):
        from log import runs
        self.sources = sources
        self.scans = []
        # Not a daemon: when the command ends early the interpreter still
        # waits for the reader rather than leave it running at exit.
        self.thread = threading.Thread(target=self.scan_all, args=(runs.scan_run,),
                                       name='curvedeck reading')
        self.thread.start()

    def scan_all(self, scan_run):
        for source in self.sources:
            try:
                self.scans.append(scan_run(source.path))
            except Exception as error:  # raised again in the caller's thread, by read_source
                self.scans.append(error)
                return

    def runs(self):
        self.thread.join()
        scans = self.scans + [None] * (len(self.sources) - len(self.scans))
        return read_runs(self.sources, scans)


def check_x_axis(runs, sources, x_axis):
    """Time on the x axis needs each run's Seconds column."""
    if x_axis == 'iters':
        return
    for run, source in zip(runs, sources):
        if curves.SECONDS not in run.train.columns:
            raise CommandError('%s: no %s column for --x %s' % (source.path, curves.SECONDS,
                                                                 x_axis))
