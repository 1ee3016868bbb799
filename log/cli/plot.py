"""plot RUN [RUN ...]: the learning curves of several runs in one figure,
saved as an image, shown when a display can be opened, and a summary
table of the runs; with --watch, refreshed while the runs go on. With
--out X.html the figure is an interactive page instead (drawing.report)."""
from __future__ import absolute_import, division, print_function

import os
import sys

from log import curves, files
from log.cli import arguments as cli_arguments
from log.cli import outputs, remote_copies
from log.cli import run_paths as paths_given
from log.cli import watch
from log.cli.errors import UsageError, write_output
from log.curves import summary
from log.drawing import backend, canvas, report, window
from log.drawing.layout import Layout, Options

DEFAULT_WATCH_SECONDS = 5.0


def default_image(first_log):
    """The image beside the first run's log; for a run given as a URL, in
    the current directory, named as the log."""
    if remote_copies.is_copy(first_log):
        return os.path.basename(first_log) + '.png'
    return first_log + '.png'


def parse_arguments(prog, argv):
    parser = cli_arguments.ArgumentParser(
        prog=prog,
        description='Draw the learning curves of one or more training runs in one figure: '
                    'one panel per metric (of each head), training solid and evaluation '
                    'dashed, one colour per run, and the learning rate; save it, show it when '
                    'a display can be opened, and print a summary of the runs.')
    cli_arguments.add_run_arguments(parser)
    parser.add_argument('--x', dest='x_axis', choices=curves.X_AXES, default='iters',
                        help='the x axis: iterations, epochs (the log\'s own, or counted '
                             'with --epoch-iters), or wall-clock time since the run started in '
                             'seconds or hours (default: %(default)s)')
    parser.add_argument('--epoch-iters', metavar='N', type=cli_arguments.iterations_per_epoch,
                        help='the iterations of one epoch, for --x epochs (x = iterations / N) '
                             'of logs that count iterations only; without it --x epochs takes '
                             'the epochs that a log has (the Epoch column of other trainers\' '
                             'logs)')
    cli_arguments.add_metric_arguments(parser)
    parser.add_argument('--smooth', metavar='W', type=cli_arguments.smoothing_weight, default=0.0,
                        help='smooth the curves with a moving average of weight W, 0 <= W < 1, '
                             'measured along x so that it does not depend on how often a run '
                             'logged; the raw curve stays faint behind (default: 0, none)')
    parser.add_argument('--lr', action='store_true',
                        help='add a panel with the learning rate, as a step line')
    parser.add_argument('--logy', action='store_true',
                        help='log scale on the lower-is-better panels (losses, errors; values '
                             '<= 0 are left out)')
    parser.add_argument('--xlim', metavar='LO:HI', type=cli_arguments.axis_range,
                        help='the x range of every panel (either side may be empty, e.g. '
                             '--xlim 1000:); default: each panel its own data\'s')
    parser.add_argument('--ylim', metavar='LO:HI', type=cli_arguments.axis_range,
                        help='the y range of every panel but the learning rate (either side '
                             'may be empty, e.g. --ylim :2); default: the bulk of the points, '
                             'without an opening spike, which a note on the panel tells of')
    parser.add_argument('--full-y', action='store_true',
                        help='y ranges that hold every point: no opening spike (the first '
                             'points of a run far above the rest) is left out')
    parser.add_argument('--label', metavar='NAME', dest='labels', action='append', default=[],
                        help='the name to show for a run, in the order of the runs; '
                             'repeatable (default: the log\'s file name)')
    parser.add_argument('--title', metavar='TEXT',
                        help='the figure\'s title (default: the names of the runs)')
    parser.add_argument('--out', metavar='FILE', type=cli_arguments.plot_output,
                        help='the image to write; its extension gives the format (.png, .jpg, '
                             '.svg, .pdf), or .html for an interactive report that opens '
                             'from disk alone (Python 3, with plotly) (default: the first '
                             'run\'s log with .png appended)')
    parser.add_argument('--no-show', dest='show', action='store_false',
                        help='only save the image; never open a window')
    parser.add_argument('--max-points', metavar='N', type=cli_arguments.max_points, default=4000,
                        help='draw at most N points of each curve, keeping the first, lowest, '
                             'highest and last point of each stretch of x (default: '
                             '%(default)s)')
    parser.add_argument('--watch', metavar='SECONDS', nargs='?', type=cli_arguments.poll_interval,
                        const=DEFAULT_WATCH_SECONDS,
                        help='keep going: read what the logs gained every SECONDS (default: '
                             '%g) and redraw the figure and rewrite the image when there were '
                             'new rows; Ctrl-C ends it' % DEFAULT_WATCH_SECONDS)
    cli_arguments.add_summary_arguments(parser)
    arguments = parser.parse_args(argv)
    if arguments.epoch_iters is not None and arguments.x_axis != 'epochs':
        parser.error('argument --epoch-iters: only with --x epochs')
    if arguments.logy and arguments.ylim and arguments.ylim[0] is not None \
            and not arguments.ylim[0] > 0:
        parser.error('argument --ylim: a log scale (--logy) starts above 0: LO must be above 0')
    return arguments


class Plot(object):
    """What one command draws and writes, made again after each poll that
    brought new rows under --watch."""

    def __init__(self, arguments, image):
        self.arguments = arguments
        self.image = image
        self.x_axis = curves.XAxis(arguments.x_axis, arguments.epoch_iters)
        self.options = Options(x_axis=self.x_axis, smooth=arguments.smooth,
                               logy=arguments.logy, lr=arguments.lr,
                               max_points=arguments.max_points, metrics=arguments.metrics,
                               ylim=arguments.ylim, xlim=arguments.xlim,
                               full_y=arguments.full_y, labels=arguments.labels,
                               title=arguments.title)
        # The image's dots per inch when the window shows the figure at
        # fewer (None: the figure's).
        self.image_dpi = None

    def layout(self, runs):
        """The Layout of the runs; an unknown --metric is a usage error."""
        try:
            return Layout(runs, self.options)
        except curves.UnknownMetric as error:
            raise UsageError(str(error))

    def open_figure(self, on_screen, layout):
        """The figure, in a window named after the runs and fit to the
        screen when on screen."""
        if not on_screen:
            return canvas.new_figure(on_screen, layout.size)
        # Made at its size for the screen at once: a window resized once it
        # is up would hear of its first size after and take it back.
        figure = canvas.new_figure(on_screen, layout.size, window.window_dpi(layout.size))
        window.name_window(figure, canvas.drawn_text(layout.title))
        self.image_dpi = matplotlib_dpi()
        return figure

    def render(self, figure, runs, layout, first=False):
        """Draws the runs and writes the image, then the summary file;
        returns the summary rows. When the summary cannot be written after
        the first image was, that image goes too: a failed command leaves
        no image behind."""
        canvas.draw(figure, runs, self.options, layout)
        with canvas.rendering():
            if self.image_dpi is None:
                canvas.save_image(figure, self.image)
            else:
                canvas.save_image(figure, self.image, dpi=self.image_dpi)
        return self.summarize(runs, layout, first)

    def render_report(self, runs, layout):
        """Writes the HTML report of the runs, then the summary file;
        returns the summary rows. A failed summary takes the report with
        it."""
        report.save_report(self.image, runs, self.options, layout)
        return self.summarize(runs, layout, first=True)

    def summarize(self, runs, layout, first):
        """The summary rows of the runs, written to --summary when asked
        for; when that fails after the first output was written, the
        output goes too."""
        arguments = self.arguments
        rows = summary.summarize_runs(runs, arguments.smooth, layout.span, self.x_axis,
                                      metrics=arguments.metrics)
        for row, label in zip(rows, layout.labels):
            row['run'] = label
        if arguments.summary:
            try:
                summary.write_summary(arguments.summary, rows)
            except files.WriteError:
                if first:
                    files.remove_quietly(self.image)
                raise
        return rows

    def redraw(self, figure, runs):
        return self.render(figure, runs, self.layout(runs))


def check_report(arguments, page):
    """The usage errors of the HTML report: it needs Python 3 and plotly,
    and is written once (--watch rewrites an image)."""
    if sys.version_info[0] < 3:
        raise UsageError('the HTML report (--out %s) needs Python 3' % page)
    if arguments.watch is not None:
        raise UsageError('--watch rewrites an image: the HTML report (--out %s) is written '
                         'once' % page)
    try:
        report.plotly_script_path()
    except report.MissingLibrary as error:
        raise UsageError(str(error))


def read_while_importing(run_paths, libraries):
    """The runs read, while a thread imports the libraries that drawing
    them needs."""
    importing = paths_given.Importing(libraries)
    runs = paths_given.read_runs(run_paths, 'the last one is drawn')
    importing.wait()
    return runs


def plot_report(arguments, page, run_paths):
    """plot --out X.html: the report of the runs, and their summary."""
    runs = read_while_importing(run_paths, ['pandas', 'matplotlib.colors'])
    this_plot = Plot(arguments, page)
    paths_given.check_x_axis(runs, run_paths, this_plot.x_axis)
    layout = this_plot.layout(runs)
    rows = this_plot.render_report(runs, layout)
    write_output(page + '\n' + summary.format_table(rows))
    return 0


def matplotlib_dpi():
    import matplotlib
    return float(matplotlib.rcParams['figure.dpi'])


def main(prog, argv):
    arguments = parse_arguments(prog, argv)
    if arguments.watch is None:
        return plot(arguments)
    try:
        return plot(arguments)
    except KeyboardInterrupt:
        # Ctrl-C is how --watch ends, even before its first picture.
        return 0


def plot(arguments):
    run_paths = paths_given.find_run_paths(arguments.runs)
    if len(arguments.labels) > len(run_paths):
        raise UsageError('%d labels (--label) for %d run%s' % (
            len(arguments.labels), len(run_paths), '' if len(run_paths) == 1 else 's'))
    image = arguments.out or default_image(run_paths[0].path)
    as_report = report.is_report(image)
    if as_report:
        check_report(arguments, image)
    outputs.refuse_outputs_over_inputs(
        [image, arguments.summary], outputs.files_read(run_path.path for run_path in run_paths))
    if as_report:
        return plot_report(arguments, image, run_paths)
    if arguments.watch is not None:
        watched = watch.start(run_paths, arguments.watch)
        runs = watched.curves()
        on_screen = backend.shows_window(arguments.show)
    else:
        watched = None
        on_screen = backend.shows_window(arguments.show)
        runs = read_while_importing(run_paths, ['pandas'] + canvas.libraries())
    this_plot = Plot(arguments, image)
    paths_given.check_x_axis(runs, run_paths, this_plot.x_axis)
    layout = this_plot.layout(runs)
    figure = this_plot.open_figure(on_screen, layout)
    rows = this_plot.render(figure, runs, layout, first=True)
    write_output(image + '\n' + summary.format_table(rows))
    if watched is not None:
        return watch.follow(watched, this_plot, figure, on_screen, arguments.watch, rows)
    if on_screen:
        with window.Window(figure) as shown:
            shown.wait_until_closed()
    return 0
