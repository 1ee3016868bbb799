"""plot RUN [RUN ...]: the learning curves of several runs in one figure,
saved as an image, shown when a display can be opened, and a summary
table of the runs; with --watch, refreshed while the runs go on."""
from __future__ import absolute_import, division, print_function

from log import curves, files
from log.cli import arguments as cli_arguments
from log.cli import outputs
from log.cli import run_paths as paths_given
from log.cli import watch
from log.cli.errors import write_output
from log.curves import summary
from log.drawing import backend, canvas, window
from log.drawing.layout import Layout, Options

DEFAULT_WATCH_SECONDS = 5.0


def parse_arguments(prog, argv):
    parser = cli_arguments.ArgumentParser(
        prog=prog,
        description='Draw the learning curves of one or more training runs in one figure: '
                    'the losses (training solid, test dashed, one colour per run), each test '
                    'metric, and the learning rate; save it, show it when a display can be '
                    'opened, and print a summary of the runs.')
    cli_arguments.add_run_arguments(parser)
    parser.add_argument('--x', dest='x_axis', choices=curves.X_AXES, default='iters',
                        help='the x axis: iterations, or wall-clock time since the run '
                             'started in seconds or hours (default: %(default)s)')
    parser.add_argument('--smooth', metavar='W', type=cli_arguments.smoothing_weight, default=0.0,
                        help='smooth the curves with a moving average of weight W, 0 <= W < 1, '
                             'measured along x so that it does not depend on how often a run '
                             'logged; the raw curve stays faint behind (default: 0, none)')
    parser.add_argument('--lr', action='store_true',
                        help='add a panel with the learning rate, as a step line')
    parser.add_argument('--logy', action='store_true',
                        help='log scale on the loss panels (values <= 0 are left out)')
    parser.add_argument('--out', metavar='FILE', type=cli_arguments.image_file,
                        help='the image to write; its extension gives the format (.png, .jpg, '
                             '.svg, .pdf) (default: the first run\'s log with .png appended)')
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
    return parser.parse_args(argv)


class Plot(object):
    """What one command draws and writes, made again after each poll that
    brought new rows under --watch."""

    def __init__(self, arguments, image):
        self.arguments = arguments
        self.image = image
        self.options = Options(x_axis=arguments.x_axis, smooth=arguments.smooth,
                               logy=arguments.logy, lr=arguments.lr,
                               max_points=arguments.max_points)

    def render(self, figure, runs, layout, first=False):
        """Draws the runs and writes the image, then the summary file;
        returns the summary rows. When the summary cannot be written after
        the first image was, that image goes too: a failed command leaves
        no image behind."""
        arguments = self.arguments
        canvas.draw(figure, runs, self.options, layout)
        rows = [summary.summarize(run, arguments.smooth, layout.span, arguments.x_axis)
                for run in runs]
        with canvas.rendering():
            canvas.save_image(figure, self.image)
        if arguments.summary:
            try:
                summary.write_summary(arguments.summary, rows)
            except files.WriteError:
                if first:
                    files.remove_quietly(self.image)
                raise
        return rows

    def redraw(self, figure, runs):
        self.render(figure, runs, Layout(runs, self.options))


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
    image = arguments.out or run_paths[0].path + '.png'
    outputs.refuse_outputs_over_inputs(
        [image, arguments.summary], outputs.files_read(run_path.path for run_path in run_paths))
    if arguments.watch is not None:
        watched = watch.start(run_paths)
        runs = watched.curves()
        on_screen = backend.shows_window(arguments.show)
    else:
        watched = None
        on_screen = backend.shows_window(arguments.show)
        # The libraries are imported while the logs are read.
        importing = paths_given.Importing(['pandas'] + canvas.libraries())
        runs = paths_given.read_runs(run_paths)
        importing.wait()
    paths_given.check_x_axis(runs, run_paths, arguments.x_axis)
    this_plot = Plot(arguments, image)
    layout = Layout(runs, this_plot.options)
    figure = canvas.new_figure(on_screen, layout.size)
    rows = this_plot.render(figure, runs, layout, first=True)
    write_output(image + '\n' + summary.format_table(rows))
    if watched is not None:
        return watch.follow(watched, this_plot, figure, on_screen, arguments.watch)
    if on_screen:
        with window.Window(figure) as shown:
            shown.wait_until_closed()
    return 0
