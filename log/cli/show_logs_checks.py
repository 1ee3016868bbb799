"""What the old command (python -m log TRAIN [TEST] [--scale N]) tells the
user before it hands the logs to show_logs, which reads them by position:
warnings for a layout it misreads, a test log that is not there, rows it
cannot parse and a scale that leaves almost nothing to draw; and the
pyplot calls it makes, turned honest for the length of the call: the image
written atomically (a failed write is an error, not a truncated file) and
its path printed before a window opens."""
from __future__ import absolute_import, division, print_function

import contextlib
import os
import stat

from log.cli.errors import UsageError, write_output
from log.drawing import canvas

# The header lines that show_logs' column names match, position by position.
TRAIN_HEADER = 'NumIters,Seconds,LearningRate,loss'
TEST_HEADER = 'NumIters,Seconds,LearningRate,accuracy,loss'
# Logs bigger than this are not scanned for commented rows.
SCAN_LIMIT_BYTES = 64 << 20


class LogFacts(object):
    """A log's header line, its number of data rows, and the line numbers of
    its first commented (#) row and of its first repeated header line (logs
    joined by hand), each None when there is none."""

    def __init__(self, header, rows, first_comment, first_repeat):
        self.header = header
        self.rows = rows
        self.first_comment = first_comment
        self.first_repeat = first_repeat


def readable_log(path):
    """Opens a log the way show_logs will and closes it again: an
    EnvironmentError when it cannot be read (show_logs would fail on it just
    the same), a UsageError when it is a pipe or a device (/dev/stdin fed by
    a pipe, /dev/zero): the warnings would consume what show_logs then finds
    gone, or read without end. Looked at before it is opened, as opening a
    pipe waits for its writer."""
    try:
        mode = os.stat(path).st_mode
    except EnvironmentError:
        mode = None  # open says why
    if mode is not None and not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
        raise UsageError('%s: a %s, not a log file; save the log to a file and give its name'
                         % (path, 'pipe' if stat.S_ISFIFO(mode) else 'device or socket'))
    with open(path, 'rb'):
        pass


def log_facts(path):
    """The LogFacts of a log, or None when it cannot be read (show_logs then
    says why) or is too big to scan. At most SCAN_LIMIT_BYTES are read."""
    try:
        with open(path, 'rb') as log_file:
            data = log_file.read(SCAN_LIMIT_BYTES + 1)
    except EnvironmentError:
        return None
    if len(data) > SCAN_LIMIT_BYTES:
        return None
    lines = [line.strip() for line in data.split(b'\n')]
    numbered = [(number, line) for number, line in enumerate(lines, 1) if line]
    if not numbered:
        return LogFacts(None, 0, None, None)
    # The header as the native str, its undecodable bytes kept (as surrogates
    # on Python 3), for the warning that shows it.
    header = numbered[0][1]
    if not isinstance(header, str):
        header = header.decode('utf-8', 'surrogateescape')
    comments = [number for number, line in numbered[1:] if line.startswith(b'#')]
    repeats = [number for number, line in numbered[1:] if line == numbered[0][1]]
    return LogFacts(header, len(numbered) - 1, comments[0] if comments else None,
                    repeats[0] if repeats else None)


def points_drawn(rows, scale):
    """How many rows show_logs draws of a log: every scale-th from the first."""
    return -(-rows // scale)


def warnings(train_log, test_log, scale, test_given, plot_prog):
    """The warnings for the old command's logs, one line each; plot_prog is
    how the plot command is called."""
    found = []
    logs = [(train_log, 'training', TRAIN_HEADER)]
    if test_given and not os.path.exists(test_log):
        found.append('%s: the test log does not exist; only the training loss is drawn'
                     % test_log)
    elif test_given:
        logs.append((test_log, 'test', TEST_HEADER))
    for path, kind, expected in logs:
        facts = log_facts(path)
        if facts is None:
            continue
        if facts.header is None:
            found.append('%s: an empty file, with no header and no rows: there is nothing to '
                         'draw' % path)
            continue
        if facts.header != expected:
            found.append('%s: the header is %s, not the %s that show_logs reads by position, '
                         'so the %s curves may be wrong; `%s` reads the '
                         'columns by name' % (path, facts.header, expected, kind, plot_prog))
        if facts.first_comment is not None:
            found.append('%s:%d: a commented (#) row, on which show_logs fails when --scale picks it; '
                         '`%s` skips such rows' % (path, facts.first_comment, plot_prog))
        if facts.first_repeat is not None:
            found.append('%s:%d: the header line again (logs joined by hand), which show_logs '
                         'cannot read; `%s` reads each part by its header'
                         % (path, facts.first_repeat, plot_prog))
        drawn = points_drawn(facts.rows, scale)
        if facts.rows == 0:
            found.append('%s: a header and no rows: there is nothing to draw' % path)
        elif drawn < 2:
            found.append('%s: --scale %d leaves %d point%s of its %d rows; a smaller --scale '
                         'draws more' % (path, scale, drawn, '' if drawn == 1 else 's',
                                         facts.rows))
    return found


@contextlib.contextmanager
def honest_pyplot(image_path, show):
    """pyplot.savefig and pyplot.show as show_logs calls them, replaced for
    the time of the call: the image written whole or not at all, and its
    path printed once it is written, before any window opens."""
    import matplotlib.pyplot as pyplot
    saved = {'path': None}
    real_savefig, real_show = pyplot.savefig, pyplot.show

    def savefig(path, **kwargs):
        canvas.save_image(pyplot.gcf(), path, **kwargs)
        saved['path'] = path

    def show_after_printing(*args, **kwargs):
        print_path()
        if show:
            return real_show(*args, **kwargs)
        return None

    def print_path():
        if saved['path'] is not None:
            saved['path'] = None
            write_output(image_path + '\n')

    pyplot.savefig, pyplot.show = savefig, show_after_printing
    try:
        yield print_path
    finally:
        pyplot.savefig, pyplot.show = real_savefig, real_show
