"""Command-line pieces the commands share: the program's name, and argument
types that check their range (argparse turns their errors into its usage
error, exit 2)."""
from __future__ import absolute_import, division, print_function

import argparse
import os
import sys

from log.cli.errors import USAGE, printable
from log.curves import points, summary
from log.drawing import canvas, report


class ArgumentParser(argparse.ArgumentParser):
    """argparse's parser, whose usage errors show the words of the command
    line they quote as every line on standard error shows them
    (errors.printable)."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(USAGE, '%s: error: %s\n' % (self.prog, printable(message)))


def program(command=None):
    """`curvedeck plot` under the console script, `python -m log plot`
    otherwise; the program alone without a command."""
    script = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ''
    name = 'curvedeck' if script.startswith('curvedeck') else 'python -m log'
    return name if command is None else '%s %s' % (name, command)


def smoothing_weight(text):
    weight = _float(text)
    if not 0 <= weight < 1:
        raise argparse.ArgumentTypeError('must be at least 0 and below 1: %r' % text)
    return weight


def max_points(text):
    try:
        count = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError('not a whole number: %r' % text)
    if count < 4:
        raise argparse.ArgumentTypeError(
            'must be at least 4 (each bucket keeps four points): %r' % text)
    return count


def poll_interval(text):
    seconds = _float(text)
    if not seconds > 0 or seconds == float('inf'):
        raise argparse.ArgumentTypeError('must be a number of seconds above 0: %r' % text)
    return seconds


def iterations_per_epoch(text):
    iterations = _float(text)
    if not iterations > 0 or iterations == float('inf'):
        raise argparse.ArgumentTypeError('must be a number of iterations above 0: %r' % text)
    return iterations


def axis_range(text):
    """LO:HI, either side empty for the panel's own: (low, high), None for
    an empty side."""
    if text.count(':') != 1:
        raise argparse.ArgumentTypeError('must be LO:HI (either side may be empty): %r' % text)
    sides = []
    for side in text.split(':'):
        if not side.strip():
            sides.append(None)
            continue
        try:
            value = _float(side)
        except argparse.ArgumentTypeError:
            raise argparse.ArgumentTypeError('not a number: %r in %r' % (side, text))
        if value in (float('inf'), -float('inf')):
            raise argparse.ArgumentTypeError('must be a finite number: %r in %r' % (side, text))
        sides.append(value)
    low, high = sides
    if low is None and high is None:
        raise argparse.ArgumentTypeError('give LO, HI or both: %r' % text)
    if low is not None and high is not None and not low < high:
        raise argparse.ArgumentTypeError('LO must be below HI: %r' % text)
    return low, high


def image_file(text):
    if canvas.image_format(text) is None:
        raise argparse.ArgumentTypeError(
            'the format follows the extension, one of %s: %r'
            % (', '.join(sorted(canvas.IMAGE_FORMATS)), text))
    return text


def plot_output(text):
    """An image, or the HTML report (.html)."""
    if report.is_report(text):
        return text
    try:
        return image_file(text)
    except argparse.ArgumentTypeError:
        raise argparse.ArgumentTypeError(
            'the format follows the extension, one of %s, or .html for the report: %r'
            % (', '.join(sorted(canvas.IMAGE_FORMATS)), text))


def summary_file(text):
    if summary.summary_format(text) is None:
        raise argparse.ArgumentTypeError('the format follows the extension, .csv or .json: %r'
                                         % text)
    return text


def points_file(text):
    if points.points_format(text) is None:
        raise argparse.ArgumentTypeError('the format follows the extension, one of %s: %r'
                                         % (', '.join(points.FORMATS), text))
    return text


def _float(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError('not a number: %r' % text)
    if value != value:
        raise argparse.ArgumentTypeError('not a number: %r' % text)
    return value


def add_summary_arguments(parser):
    parser.add_argument('--summary', metavar='FILE', type=summary_file,
                        help='also write the summary to FILE, as CSV or JSON by its extension '
                             '(.csv, .json)')


def add_metric_arguments(parser):
    parser.add_argument('--metric', metavar='PATTERN', dest='metrics', action='append',
                        default=[],
                        help='show only the series whose name matches PATTERN, a shell-style '
                             'pattern on the name as logged or on the metric with its head '
                             '(`loss` finds val_loss too; `loss3/*` every series of head loss3); '
                             'repeatable')


def add_run_arguments(parser):
    parser.add_argument('runs', metavar='RUN', nargs='+',
                        help='a console log, a parsed training log (X.train, read with '
                             'its X.test), or a directory: every console log and *.train '
                             'log in it')
