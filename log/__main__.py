"""Command line: python -m log TRAIN_LOG [TEST_LOG] [--scale N] [--no-show]

Draws the loss (and, with a test log, the accuracy) of a training run with
log.curvedeck.show_logs, saves the figure beside the training log as
TRAIN_LOG.jpg, prints the image path, then shows the figure when a display
is available. Before that it warns, one line each on standard error, about
what show_logs will misread: a header other than the one it reads by
position, commented or repeated header rows, a test log that does not
exist, a scale that leaves fewer than two points. Exit status 0 on success;
1 with a one-line "<type>: <message>" on standard error when show_logs
raises or the image cannot be written (no image is left then); 2 for a
usage error, a --scale below 1 among them.

A first argument `parse`, `plot` or `summary` names one of the commands
below instead.
"""
from __future__ import absolute_import, print_function

import argparse
import os
import sys

from log import figure, layout_checks

# The empty path never exists, so show_logs draws the training loss alone.
NO_TEST_LOG = ''


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog='python -m log',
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


def one_line(error):
    try:
        message = str(error)
    except UnicodeError:
        message = unicode(error).encode('utf-8', 'replace')  # noqa: F821 (Python 2)
    return '%s: %s' % (type(error).__name__, ' '.join(message.split()))


# A first argument that names one of these commands hands the rest of the
# command line to the module that carries it out; anything else is the
# original form above, a thin layer over show_logs.
COMMANDS = {
    'parse': 'log.parse_command',
    'plot': 'log.plot_command',
    'summary': 'log.summary_command',
}


def run_command(name, argv):
    module = __import__(COMMANDS[name], fromlist=['main'])
    return module.main(argv)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv and argv[0] in COMMANDS:
        return run_command(argv[0], argv[1:])
    return show_logs_command(argv)


def show_logs_command(argv):
    arguments = parse_arguments(argv)
    test_given = arguments.test_log != NO_TEST_LOG
    for warning in layout_checks.warnings(arguments.train_log, arguments.test_log,
                                          arguments.scale, test_given):
        print('warning: %s' % warning, file=sys.stderr)
    on_screen = figure.choose_backend(arguments.show)
    try:
        from log import curvedeck
        with layout_checks.honest_pyplot(image_path(arguments.train_log), on_screen) as print_path:
            curvedeck.show_logs(arguments.train_log, arguments.test_log, arguments.scale)
            print_path()
    except Exception as error:  # every failure ends the run with one line
        print(one_line(error), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
