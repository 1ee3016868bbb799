"""python -m log plot RUN [RUN ...]: the learning curves of several runs in
one figure, saved as an image, shown when a display can be opened, and a
summary table of the runs; with --watch, refreshed while the runs go on.

Exit status: 0 on success (and when Ctrl-C ends --watch); 1 with one line
on standard error when a run cannot be read or a file cannot be written;
2 for a usage error; 130 when Ctrl-C ends the command otherwise.
"""
from __future__ import absolute_import, division, print_function

import argparse
import sys

from log import curves, figure, options, output, sources, summary

DEFAULT_WATCH_SECONDS = 5.0
INTERRUPTED = 130


def parse_arguments(prog, argv):
    parser = argparse.ArgumentParser(
        prog=prog,
        description='Draw the learning curves of one or more training runs in one figure: '
                    'the losses (training solid, test dashed, one colour per run), each test '
                    'metric, and the learning rate; save it, show it when a display can be '
                    'opened, and print a summary of the runs.')
    options.add_run_arguments(parser)
    parser.add_argument('--x', dest='x_axis', choices=curves.X_AXES, default='iters',
                        help='the x axis: iterations, or wall-clock time since the run '
                             'started in seconds or hours (default: %(default)s)')
    parser.add_argument('--smooth', metavar='W', type=options.smoothing_weight, default=0.0,
                        help='smooth the curves with a moving average of weight W, 0 <= W < 1, '
                             'measured along x so that it does not depend on how often a run '
                             'logged; the raw curve stays faint behind (default: 0, none)')
    parser.add_argument('--lr', action='store_true',
                        help='add a panel with the learning rate, as a step line')
    parser.add_argument('--logy', action='store_true',
                        help='log scale on the loss panels (values <= 0 are left out)')
    parser.add_argument('--out', metavar='FILE', type=options.image_path,
                        help='the image to write; its extension gives the format (.png, .jpg, '
                             '.svg, .pdf) (default: the first run\'s log with .png appended)')
    parser.add_argument('--no-show', dest='show', action='store_false',
                        help='only save the image; never open a window')
    parser.add_argument('--max-points', metavar='N', type=options.max_points, default=4000,
                        help='draw at most N points of each curve, keeping the first, lowest, '
                             'highest and last point of each stretch of x (default: '
                             '%(default)s)')
    parser.add_argument('--watch', metavar='SECONDS', nargs='?', type=options.poll_interval,
                        const=DEFAULT_WATCH_SECONDS,
                        help='keep going: read what the logs gained every SECONDS (default: '
                             '%g) and redraw the figure and rewrite the image when there were '
                             'new rows; Ctrl-C ends it' % DEFAULT_WATCH_SECONDS)
    options.add_summary_arguments(parser)
    return parser.parse_args(argv)


def import_libraries(on_screen):
    """Imports what the command makes its tables and draws with, as it can
    while the logs are read: pandas, and what new_figure uses (pyplot for a
    window, or the figure and Agg's canvas for drawing off screen alone)."""
    import pandas  # noqa: F401
    if on_screen:
        import matplotlib.pyplot  # noqa: F401
    else:
        import matplotlib.backends.backend_agg  # noqa: F401
        import matplotlib.figure  # noqa: F401


def new_figure(on_screen, size):
    """A figure of `size` inches for a window (pyplot's), or for drawing off
    screen alone."""
    if on_screen:
        import matplotlib.pyplot as pyplot
        return pyplot.figure(figsize=size)
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    drawn = Figure(figsize=size)
    FigureCanvasAgg(drawn)
    return drawn


class Plot(object):
    """What one command draws and writes, made again after each poll that
    brought new rows under --watch."""

    def __init__(self, arguments, image):
        self.arguments = arguments
        self.image = image
        self.draw_options = figure.Options(x_axis=arguments.x_axis, smooth=arguments.smooth,
                                           logy=arguments.logy, lr=arguments.lr,
                                           max_points=arguments.max_points)

    def render(self, drawn, runs, first=False):
        """Draws the runs and writes the image, then the summary file;
        returns the summary rows. When the summary cannot be written after
        the first image was, that image goes too: a failed command leaves
        no image behind."""
        arguments = self.arguments
        span = figure.x_span(runs, arguments.x_axis)
        figure.draw(drawn, runs, self.draw_options, span)
        rows = [summary.summarize(run, arguments.smooth, span, arguments.x_axis)
                for run in runs]
        with figure.rendering():
            output.save_figure(drawn, self.image)
        if arguments.summary:
            try:
                summary.write_summary(arguments.summary, rows)
            except output.WriteError:
                if first:
                    output.remove_quietly(self.image)
                raise
        return rows


def main(argv):
    prog = options.program('plot')
    arguments = parse_arguments(prog, argv)
    try:
        return plot(arguments)
    except KeyboardInterrupt:
        # The image on disk, if any, is whole: it is only ever renamed into place.
        return 0 if arguments.watch is not None else INTERRUPTED
    except sources.CommandError as error:
        return options.report(prog, error)
    except output.WriteError as error:
        return options.report(prog, sources.one_line(error.strerror))


def plot(arguments):
    found = sources.find_sources(arguments.runs)
    image = arguments.out or found[0].path + '.png'
    if arguments.watch is not None:
        from log import watch
        watched = watch.start(found)
        runs = watched.runs()
        on_screen = figure.choose_backend(arguments.show)
    else:
        watched = None
        # The libraries are imported while the logs are read.
        reading = sources.Reading(found)
        on_screen = figure.choose_backend(arguments.show)
        import_libraries(on_screen)
        runs = reading.runs()
    sources.check_x_axis(runs, found, arguments.x_axis)
    panels = figure.plan_panels(runs, arguments.lr)
    drawn = new_figure(on_screen, figure.figure_size(len(panels)))
    this_plot = Plot(arguments, image)
    rows = this_plot.render(drawn, runs, first=True)
    print(image)
    sys.stdout.write(summary.format_table(rows))
    sys.stdout.flush()
    if watched is not None:
        from log import watch
        watch.follow(watched, this_plot, drawn, on_screen, arguments.watch)
    elif on_screen:
        from log import window
        with window.Window(drawn) as shown:
            shown.wait_until_closed()
    return 0
