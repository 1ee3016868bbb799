"""python -m log summary RUN [RUN ...]: the summary table of the plot
command, without drawing: per run, the iterations reached, the best test
accuracy and the lowest test loss with their iterations, the last training
loss and the iterations per second; --summary FILE also writes it as CSV
or JSON.

Exit status: 0 on success; 1 with one line on standard error when a run
cannot be read or the file cannot be written; 2 for a usage error; 130 on
Ctrl-C.
"""
from __future__ import absolute_import, division, print_function

import argparse
import sys

from log import figure, options, output, sources, summary

INTERRUPTED = 130


def parse_arguments(prog, argv):
    parser = argparse.ArgumentParser(
        prog=prog,
        description='Print a summary of one or more training runs, one row per run, as the '
                    'plot command does, without drawing anything.')
    options.add_run_arguments(parser)
    parser.add_argument('--smooth', metavar='W', type=options.smoothing_weight, default=0.0,
                        help='report the last training loss smoothed as `plot --smooth W` '
                             'draws it (default: 0, the raw value)')
    options.add_summary_arguments(parser)
    return parser.parse_args(argv)


def main(argv):
    prog = options.program('summary')
    arguments = parse_arguments(prog, argv)
    try:
        found = sources.find_sources(arguments.runs)
        # pandas is imported while the logs are read.
        reading = sources.Reading(found)
        import pandas  # noqa: F401
        runs = reading.runs()
        span = figure.x_span(runs, 'iters')
        rows = [summary.summarize(run, arguments.smooth, span) for run in runs]
        if arguments.summary:
            summary.write_summary(arguments.summary, rows)
    except KeyboardInterrupt:
        return INTERRUPTED
    except sources.CommandError as error:
        return options.report(prog, error)
    except output.WriteError as error:
        return options.report(prog, sources.one_line(error.strerror))
    sys.stdout.write(summary.format_table(rows))
    return 0
