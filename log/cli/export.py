"""export RUN [RUN ...] --out FILE: every point of the runs as one tidy
table (run, phase, name, step, epoch, seconds, value), written as CSV,
JSON lines or Parquet by the extension of FILE, whose path is printed
(with --out -, CSV on standard output). The
values are the logs' own, nothing reduced or smoothed; a resumed run's
replaced rows are left out, as plot leaves them out (see
log.curves.points)."""
from __future__ import absolute_import, division, print_function

from log.cli import arguments as cli_arguments
from log.cli import outputs
from log.cli import run_paths as paths_given
from log.cli.errors import UsageError, write_output
from log.curves import points


def parse_arguments(prog, argv):
    parser = cli_arguments.ArgumentParser(
        prog=prog,
        description='Write every point of one or more training runs as one table, a row per '
                    'value of each series: run, phase (training or evaluation), name, step, '
                    'epoch, seconds and value, empty where a log has no epochs or seconds.')
    cli_arguments.add_run_arguments(parser)
    parser.add_argument('--out', metavar='FILE', type=cli_arguments.points_file, required=True,
                        help='the file to write; its extension gives the format: .csv (CSV), '
                             '.jsonl (JSON lines, one object per point, null for a value '
                             'that is not a finite number) or .parquet (Parquet, with pyarrow '
                             'installed); - writes CSV to standard output')
    return parser.parse_args(argv)


def main(prog, argv):
    arguments = parse_arguments(prog, argv)
    if points.points_format(arguments.out) == points.PARQUET:
        try:
            points.parquet_writer_module()
        except points.ParquetUnavailable as error:
            raise UsageError(str(error))
    run_paths = paths_given.find_run_paths(arguments.runs)
    to_standard_output = arguments.out == points.STANDARD_OUTPUT
    outputs.refuse_outputs_over_inputs(
        [None if to_standard_output else arguments.out],
        outputs.files_read(run_path.path for run_path in run_paths))
    # pandas is imported while the logs are read.
    importing = paths_given.Importing(['pandas'])
    runs = paths_given.read_runs(run_paths, 'the last one is exported')
    importing.wait()
    if to_standard_output:
        for text in points.text_chunks(runs, points.CSV):
            write_output(text)
        return 0
    points.write_points(arguments.out, runs)
    write_output(arguments.out + '\n')
    return 0
