"""The old command, word for word: python -m log TRAIN_LOG [TEST_LOG]
[--scale N] [--no-show] (and `curvedeck show-logs ...`).

Draws the loss (and, with a test log, the accuracy) of a training run with
log.curvedeck.show_logs, saves the figure beside the training log as
TRAIN_LOG.jpg, prints the image path, then shows the figure when a display
is available. Before that it warns, one line each on standard error, about
what show_logs will misread: a header other than the one it reads by
position, commented or repeated header rows, a test log that does not
exist, a scale that leaves fewer than two points. A console log, which
show_logs cannot read at all, is a usage error that points to plot.
Failures of show_logs are one line "<type>: <message>"."""
from __future__ import absolute_import, division, print_function

import os

from log import reader
from log.cli import outputs, show_logs_checks
from log.cli.arguments import ArgumentParser, program
from log.cli.errors import CallFailed, ClosedPipe, OutputFailed, UsageError, text, warn
from log.drawing import backend

# The empty path never exists, so show_logs draws the training loss alone.
NO_TEST_LOG = ''


def parse_arguments(prog, argv):
    parser = ArgumentParser(
        prog=prog,
        description='Plot the loss and accuracy of a training run from its CSV logs and save '
                    'the figure as TRAIN_LOG.jpg beside the training log.')
    parser.add_argument('train_log', metavar='TRAIN_LOG',
                        help='training log: NumIters,Seconds,LearningRate,loss')
    parser.add_argument('test_log', metavar='TEST_LOG', nargs='?', default=NO_TEST_LOG,
                        help='test log: NumIters,Seconds,LearningRate,accuracy,loss; '
                             'without it only the training loss is drawn')
    parser.add_argument('--scale', metavar='N', type=int, default=10,
                        help='plot every N-th row of each log, starting at the first '
                             'sample (default: %(default)s)')
    parser.add_argument('--no-show', dest='show', action='store_false',
                        help='only save the image; draw off screen and open no window')
    arguments = parser.parse_args(argv)
    if arguments.scale < 1:
        parser.error('argument --scale: must be at least 1: %d' % arguments.scale)
    return arguments


def image_path(train_log):
    """Where show_logs writes the figure: beside the training log, named
    after its whole file name with ".jpg" appended."""
    log_dir, log_name = os.path.split(train_log)
    return os.path.join(log_dir, log_name + '.jpg')


def refuse_console_logs(arguments, plot_prog):
    """show_logs reads CSV logs by position; a console log is plot's job."""
    for path in (arguments.train_log, arguments.test_log):
        if path and os.path.isfile(path) and reader.log_kind(path) == 'console':
            raise UsageError('%s is a console log, which this command cannot read; '
                             '`%s %s` draws it' % (path, plot_prog, path))


def check_readable(train_log, test_log):
    """A log that cannot be opened fails as show_logs would fail on it, in
    the same words on every interpreter (pandas of 2.7 says only
    "Initializing from file failed"); one that is no regular file is
    refused. A test log that does not exist is only warned about."""
    for path in (train_log, test_log):
        if path is None or (path == test_log and not os.path.lexists(path)):
            continue
        try:
            show_logs_checks.readable_log(path)
        except EnvironmentError as error:
            raise CallFailed('%s: %s' % (type(error).__name__, text(error)))


def main(prog, argv):
    arguments = parse_arguments(prog, argv)
    # A pair that a parse killed between its renames is completed first, as
    # the other commands that read logs do.
    outputs.refuse_outputs_over_inputs(
        [image_path(arguments.train_log)],
        outputs.files_read(path for path in (arguments.train_log, arguments.test_log) if path))
    plot_prog = program('plot')
    refuse_console_logs(arguments, plot_prog)
    test_given = arguments.test_log != NO_TEST_LOG
    check_readable(arguments.train_log, arguments.test_log if test_given else None)
    for warning in show_logs_checks.warnings(arguments.train_log, arguments.test_log,
                                             arguments.scale, test_given, plot_prog):
        warn(warning)
    on_screen = backend.shows_window(arguments.show)
    try:
        from log import curvedeck  # imports pyplot: after the backend is chosen
        with show_logs_checks.honest_pyplot(image_path(arguments.train_log),
                                            on_screen) as print_path:
            curvedeck.show_logs(arguments.train_log, arguments.test_log, arguments.scale)
            print_path()
    except (ClosedPipe, OutputFailed):
        raise
    except Exception as error:  # every failure of the call ends the run with one line
        raise CallFailed('%s: %s' % (type(error).__name__, text(error)))
    return 0
