"""What serve keeps of its runs between polls (Python 3): the runs followed
through watch's WatchedRun, the directories given looked at again for new
runs, and after each poll that changed something the page's data made
again (drawing.report.page_data) with the message that tells open pages
of it: the whole data when the figure's plan changed (a run, a panel or a
line more, a name changed), else the points of the runs that changed.

Every method here reads logs or reduces curves, and blocks: the server
calls them in a thread of its own, never in its event loop."""
from __future__ import absolute_import, division, print_function

import binascii
import json
import os

from log import curves, reader
from log.cli import remote_copies
from log.cli.errors import CommandError, warn
from log.cli.run_paths import RunPath, run_names
from log.cli.watch import WatchedRun
from log.drawing import report
from log.drawing.layout import Layout
from log.reader.finding import run_name_in


def import_libraries():
    """Imports the libraries a poll reads and draws with (pandas, matplotlib's
    colours), which the first poll would otherwise import only once the
    reader has scanned the logs: run in a thread beside that poll, it
    imports them while the reader, which runs without the interpreter's
    lock, scans. A library that fails to import is left to the poll, which
    fails as it would have."""
    try:
        import pandas  # noqa: F401 (imported for the poll)
        import matplotlib.colors  # noqa: F401 (imported for the poll)
    except ImportError:
        pass


class Snapshot(object):
    """What the page draws after one poll: the runs drawn (RunCurves), their
    Layout, the page's data, and its version, which every message and
    every window of a zoom carries."""

    def __init__(self, runs, layout, data, version):
        self.runs = runs
        self.layout = layout
        self.data = data
        self.version = version


class Message(object):
    """One message of the stream to the open pages: its kind ('reset': the
    whole data; 'update': the lines of the runs that changed), the version
    it brings them to, and its text, {"kind", "version", "data"} as JSON
    with the kind and version first, so that a reader can tell them
    without parsing the data."""

    def __init__(self, kind, version, payload):
        self.kind = kind
        self.version = version
        self.text = '{"kind":"%s","version":%d,"data":%s}' % (
            kind, version, json.dumps(payload, separators=(',', ':'), allow_nan=False))


def plan_of(data):
    """The parts of the page's data that only a reset changes: everything
    but the points, the axes' spans and the log scale a panel starts on."""
    panels = [(panel['title'], panel['y_label'], panel['lower_is_better'],
               panel['learning_rate'], [(line['run'], line['dashed']) for line in panel['lines']])
              for panel in data['panels']]
    axes = [(axis['name'], axis['label'], axis['clock']) for axis in data['axes']]
    return (data['title'], data['runs'], data['colours'], axes, data['rows'], data['columns'],
            panels)


class Dashboard(object):
    """The runs served: those found at the start (run_paths), and those that
    appear later in the directories given (directories: the local paths of
    the RUNs that are directories, a URL's local copy among them)."""

    def __init__(self, run_paths, directories, options):
        self.options = options
        self.directories = directories
        self.watched = [WatchedRun(run_path) for run_path in run_paths]
        self.known = set(run_path.path for run_path in run_paths)
        self.snapshot = Snapshot([], None, None, 0)
        # Versions count from 1 in every serve: a page made by a serve
        # before this one (on the same port) is told by this name.
        self.instance = binascii.hexlify(os.urandom(8)).decode('ascii')

    def poll(self):
        """Brings URL copies up to date, adds the runs new in the
        directories, reads what every log gained; the Message for the open
        pages, or None when nothing they draw changed."""
        remote_copies.sync_all()
        added = self.add_new_runs()
        changed = set(index for index, run in enumerate(self.watched) if self.poll_run(run))
        if not (changed or added) and self.snapshot.data is not None:
            return None
        return self.redraw(changed)

    def settle(self):
        """Between polls: every run's rows given room for the rows of later
        polls (WatchedRun.settle), which the next poll would make first."""
        for run in self.watched:
            run.settle()

    def add_new_runs(self):
        """Follows the runs that appeared in the directories since the last
        poll; True when there were any."""
        added = False
        for directory in self.directories:
            for path in reader.runs_in_directory(directory):
                if path in self.known:
                    continue
                self.known.add(path)
                try:
                    self.watched.append(WatchedRun(RunPath(path, directory,
                                                           name=run_name_in(directory, path))))
                except CommandError as error:
                    warn(str(error))
                    continue
                added = True
        return added

    @staticmethod
    def poll_run(run):
        """WatchedRun.poll, whose failure to read a log that has given no row
        yet is told once and waited out: a log may be half made when a
        directory shows it."""
        try:
            return run.poll()
        except CommandError as error:
            run.warn(str(error))
            return False

    def redraw(self, changed):
        """The new Snapshot, and the Message that brings the pages to it."""
        drawn = [index for index, run in enumerate(self.watched) if run.drawn_train is not None]
        names = run_names([self.watched[index].run_path for index in drawn])
        runs = [curves.RunCurves(name, self.watched[index].drawn_train,
                                 self.watched[index].drawn_test)
                for name, index in zip(names, drawn)]
        layout = Layout(runs, self.options)
        data = report.page_data(runs, self.options, layout)
        version = self.snapshot.version + 1
        data['version'] = version
        data['instance'] = self.instance
        data['live'] = True
        before = self.snapshot.data
        self.snapshot = Snapshot(runs, layout, data, version)
        if before is None or plan_of(before) != plan_of(data):
            return Message('reset', version, data)
        changed_runs = set(drawn.index(index) for index in changed if index in drawn)
        # The update carries the arrays of the lines it sends, referred to
        # as the page's data refers to its own.
        arrays = report.EmbeddedArrays()
        panels = [{'panel': panel_index,
                   'lines': [{'line': line_index,
                              'points': dict((clock, arrays.carried(points, data['arrays']))
                                             for clock, points in line['points'].items())}
                             for line_index, line in enumerate(panel['lines'])
                             if line['run'] in changed_runs]}
                  for panel_index, panel in enumerate(data['panels'])]
        return Message('update', version, {'version': version, 'axes': data['axes'],
                                           'y_ranges': [panel['y_range']
                                                        for panel in data['panels']],
                                           'spike_note': data['spike_note'],
                                           'arrays': arrays.texts,
                                           'panels': [panel for panel in panels
                                                      if panel['lines']]})

    def window(self, run_index, panel_index, clock, x_window):
        """The lines of one run in one panel, reduced over x_window (low,
        high) on `clock` alone, as {'version', 'arrays', 'lines': [{'line',
        'points'}]} with the points referring to the arrays; None when the
        run, the panel or the clock is not the page's."""
        snapshot = self.snapshot
        data = snapshot.data
        if data is None or not 0 <= panel_index < len(snapshot.layout.panels) or \
                not 0 <= run_index < len(snapshot.runs) or \
                clock not in set(axis['clock'] for axis in data['axes']):
            return None
        panel = snapshot.layout.panels[panel_index]
        run = snapshot.runs[run_index]
        arrays = report.EmbeddedArrays()
        lines = [{'line': line_index,
                  'points': report.embedded_points(run, line, curves.XAxis(clock),
                                                   self.options.max_points, arrays, x_window)}
                 for line_index, line in enumerate(panel.lines) if line.run_index == run_index]
        return {'version': snapshot.version, 'arrays': arrays.texts, 'lines': lines}
