"""serve RUN [RUN ...]: the report's page of the runs, served live
(Python 3, with aiohttp and plotly): the runs followed as their logs grow,
the runs new in a directory given added as they appear, every open page
brought up to date by a push after each poll that changed something, and
a zoom drawn at full resolution by asking the server for the window.
Ctrl-C ends it, with exit 0."""
from __future__ import absolute_import, division, print_function

import argparse
import importlib
import os
import sys

from log import curves
from log.cli import arguments as cli_arguments
from log.cli import remote_copies
from log.cli.dashboard import Dashboard
from log.cli.errors import UsageError
from log.cli.run_paths import find_run_paths
from log.drawing import report
from log.drawing.layout import Options
from log.reader import remote

DEFAULT_PORT = 8000
DEFAULT_HOST = '127.0.0.1'
DEFAULT_RELOAD_SECONDS = 5.0
INSTALL_HINT = "pip install 'curvedeck[serve]'"


def port_number(text):
    try:
        port = int(text)
    except ValueError:
        port = -1
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError('not a port number (0 to 65535): %r' % text)
    return port


def parse_arguments(prog, argv):
    parser = cli_arguments.ArgumentParser(
        prog=prog,
        description='Serve the learning curves of runs as a live page: the logs are read '
                    'again every --reload seconds, runs new in a directory given appear, '
                    'and open pages are brought up to date by the server; zooming in '
                    'draws the window at full resolution. Ctrl-C ends it.')
    cli_arguments.add_run_arguments(parser)
    parser.add_argument('--port', metavar='N', type=port_number, default=DEFAULT_PORT,
                        help='the port to listen on (0: any free one; default: %(default)s)')
    parser.add_argument('--host', metavar='ADDR', default=DEFAULT_HOST,
                        help='the address to listen on, and the name browsers may reach the '
                             'page by beside 127.0.0.1 and localhost; other machines reach '
                             'it only when this says so (default: %(default)s)')
    parser.add_argument('--reload', metavar='SECONDS', type=cli_arguments.poll_interval,
                        default=DEFAULT_RELOAD_SECONDS,
                        help='read what the logs gained every SECONDS (default: %(default)g)')
    parser.add_argument('--lr', action='store_true',
                        help='add a panel with the learning rate, as a step line')
    parser.add_argument('--smooth', metavar='W', type=cli_arguments.smoothing_weight,
                        default=0.0, help='the smoothing the page starts with, 0 <= W < 1 '
                                          '(default: 0, none)')
    parser.add_argument('--max-points', metavar='N', type=cli_arguments.max_points,
                        default=4000,
                        help='send at most N points of each curve, of the whole run or of '
                             'the window zoomed into (default: %(default)s)')
    return parser.parse_args(argv)


def check_libraries():
    """serve needs Python 3, aiohttp and plotly: a usage error naming what to
    install otherwise."""
    if sys.version_info[0] < 3:
        raise UsageError('serve needs Python 3')
    try:
        importlib.import_module('aiohttp')
    except ImportError:
        raise UsageError('serve needs aiohttp: %s (or pip install aiohttp)' % INSTALL_HINT)
    try:
        report.plotly_script_path()
    except report.MissingLibrary:
        raise UsageError('serve needs plotly: %s (or pip install plotly)' % INSTALL_HINT)


def local_paths(runs_given):
    """The RUNs with each URL replaced by the path of its local copy, which
    every poll brings up to date."""
    return [remote_copies.local_copy(given) if remote.is_url(given) else given
            for given in runs_given]


def keep_pyarrow_out(runs_given):
    """pandas imports pyarrow whenever it is installed, which costs serve's
    start a tenth of a second before its page can have data. serve reads
    and draws numbers, which pandas holds in numpy alone, and reading
    local logs needs no pyarrow (only export's Parquet does), so serve
    makes it unimportable before pandas is imported. A URL's store may be
    reached through pyarrow (fsspec's hdfs://): a serve of one leaves it be."""
    if 'pandas' not in sys.modules and not any(remote.is_url(given) for given in runs_given):
        sys.modules.setdefault('pyarrow', None)


def main(prog, argv):
    arguments = parse_arguments(prog, argv)
    keep_pyarrow_out(arguments.runs)
    check_libraries()
    # Imported once it is known that aiohttp is there.
    server = importlib.import_module('log.cli.server')
    given = local_paths(arguments.runs)
    run_paths = find_run_paths(given)
    options = Options(x_axis=curves.XAxis('iters'), smooth=arguments.smooth, lr=arguments.lr,
                      max_points=arguments.max_points)
    dashboard = Dashboard(run_paths, [path for path in given if os.path.isdir(path)], options)
    try:
        server.serve(dashboard, arguments.host, arguments.port, arguments.reload)
    except KeyboardInterrupt:
        # A Ctrl-C before the server took it over ends serve as one after.
        return 0
    return 0
