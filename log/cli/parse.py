"""parse RAW_LOG [--out-dir DIR]: the console log of a training run converted
into its parsed logs RAW_LOG.train and RAW_LOG.test, in the CSV format of
the training tool's log converter; their paths are printed. A log that
holds several runs gives parsed logs of them all, each run under its own
header (the reader reads such a pair as it reads the log: its last run),
and a warning line that says so."""
from __future__ import absolute_import, division, print_function

from log import reader
from log.cli import outputs
from log.cli.arguments import ArgumentParser
from log.cli.errors import write_output
from log.cli.run_paths import warn_of_several_runs
from log.reader.names import parsed_log_paths


def parse_arguments(prog, argv):
    parser = ArgumentParser(
        prog=prog,
        description='Convert the console log of a training run into its parsed logs RAW_LOG.train '
                    'and RAW_LOG.test (CSV, as the training tool\'s log converter writes them) and '
                    'print their paths.')
    parser.add_argument('raw_log', metavar='RAW_LOG', help='the console log that the training run printed')
    parser.add_argument('--out-dir', metavar='DIR', default=None,
                        help='directory to write the two files in (default: beside RAW_LOG)')
    return parser.parse_args(argv)


def main(prog, argv):
    arguments = parse_arguments(prog, argv)
    outputs.refuse_outputs_over_inputs(
        parsed_log_paths(arguments.raw_log, arguments.out_dir), [arguments.raw_log])
    conversion = reader.convert_log(arguments.raw_log, arguments.out_dir)
    if conversion.new_run is not None:
        warn_of_several_runs(arguments.raw_log, conversion.new_run,
                             'the parsed logs hold them all, each run under its own header')
    write_output(''.join(path + '\n' for path in conversion.paths))
    return 0
