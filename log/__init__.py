"""curvedeck: learning curves of training runs, from their logs.

The package in layers, each importing only the ones below it:

    log.cli        the commands (plot, serve, summary, export, parse, --watch, the old form)
    log.drawing    the backend rule, the figure, its window
    log.curves     a run's curves: columns, x axes, smoothing, reduction, summary, points
    log.reader     runs read from their logs (log.runs is its public name)
    log.files      the one atomic file writer, used by every layer

beside the C++ extensions: log.curvedeck (show_logs and its readers, which
draw with pandas and matplotlib on their own) and log.runlog (the bytes of
the logs, under log.reader). The command line uses the drawing, the drawing
the curves, the curves the reader, never the other way: importing
log.reader imports neither matplotlib nor log.cli, and importing log.curves
imports no matplotlib.
"""

__version__ = '1.0.0'
