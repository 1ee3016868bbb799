"""summary RUN [RUN ...]: the summary table of the plot command, without
drawing: per run, the iterations reached, the best evaluation accuracy and
the lowest evaluation loss with their iterations, the last training loss
and the iterations per second, and the series those came from; --metric
limits the series, --summary FILE also writes it as CSV or JSON with every
series chosen."""
from __future__ import absolute_import, division, print_function

from log import curves
from log.cli import arguments as cli_arguments
from log.cli import outputs
from log.cli import run_paths as paths_given
from log.cli.errors import UsageError, write_output
from log.curves import summary


def parse_arguments(prog, argv):
    parser = cli_arguments.ArgumentParser(
        prog=prog,
        description='Print a summary of one or more training runs, one row per run, as the '
                    'plot command does, without drawing anything.')
    cli_arguments.add_run_arguments(parser)
    parser.add_argument('--smooth', metavar='W', type=cli_arguments.smoothing_weight, default=0.0,
                        help='add the last training loss smoothed as `plot --smooth W` draws '
                             'it, in a column of its own beside the raw value (default: 0, '
                             'none)')
    cli_arguments.add_metric_arguments(parser)
    cli_arguments.add_summary_arguments(parser)
    return parser.parse_args(argv)


def main(prog, argv):
    arguments = parse_arguments(prog, argv)
    run_paths = paths_given.find_run_paths(arguments.runs)
    outputs.refuse_outputs_over_inputs(
        [arguments.summary], outputs.files_read(run_path.path for run_path in run_paths))
    # pandas is imported while the logs are read.
    importing = paths_given.Importing(['pandas'])
    runs = paths_given.read_runs(run_paths, 'the last one is summarised')
    importing.wait()
    span = curves.x_span(runs, 'iters')
    try:
        rows = summary.summarize_runs(runs, arguments.smooth, span, metrics=arguments.metrics)
    except curves.UnknownMetric as error:
        raise UsageError(error)
    if arguments.summary:
        summary.write_summary(arguments.summary, rows)
    write_output(summary.format_table(rows))
    return 0
