"""The figure's window: named after the runs, made to fit the screen it
opens on, opened without blocking, then kept up by running the GUI's event
loop in short turns, so that the command can poll its logs between turns
and Ctrl-C ends it.

Ctrl-C cannot simply raise KeyboardInterrupt here: it would often arrive
inside a Tk callback (a redraw, a resize), where Tkinter prints it and
carries on. The handler below only notes it and stops the event loop; the
turn then ends and KeyboardInterrupt is raised outside the GUI."""
from __future__ import absolute_import, division, print_function

import signal

# The longest turn of the event loop: how soon a closed window or Ctrl-C
# is noticed.
TURN_SECONDS = 0.1
# The screen assumed where the toolkit does not tell its size, in pixels.
FALLBACK_SCREEN = (1280, 800)
# What a window needs beside its figure, in pixels: its frame, the tool
# bar, and a desktop's panels across and along the screen.
WINDOW_CHROME = (40, 140)


def screen_size(figure):
    """(width, height) in pixels of the screen that the figure's window is
    on, as its toolkit (Tk, Qt, GTK 3, wx) tells it; None for another
    toolkit or when it cannot tell."""
    canvas = figure.canvas
    try:
        if hasattr(canvas, 'get_tk_widget'):
            widget = canvas.get_tk_widget()
            return widget.winfo_screenwidth(), widget.winfo_screenheight()
        if hasattr(canvas, 'screen') and callable(canvas.screen):  # Qt 5.14 and after
            geometry = canvas.screen().availableGeometry()
            return geometry.width(), geometry.height()
        if hasattr(canvas, 'get_screen'):  # GTK 3
            screen = canvas.get_screen()
            return screen.get_width(), screen.get_height()
        if hasattr(canvas, 'GetParent'):  # wx
            import wx
            return tuple(wx.GetDisplaySize())
    except Exception:  # a toolkit that cannot say: the fallback is good enough
        return None
    return None


def name_window(figure, title):
    """The window's title: the runs' names rather than "Figure 1"."""
    manager = getattr(figure.canvas, 'manager', None)
    if manager is not None and hasattr(manager, 'set_window_title'):
        manager.set_window_title(title)
    elif hasattr(figure.canvas, 'set_window_title'):  # matplotlib before 3.4
        figure.canvas.set_window_title(title)


class ScreenFit(object):
    """A figure's window kept within its screen: the figure shown at fewer
    dots per inch when its size in inches would make the window taller or
    wider than the screen, so that it shrinks as a whole, its text with it.
    The image keeps its size in inches and its own dots per inch
    (image_dpi)."""

    def __init__(self, figure):
        self.figure = figure
        # The window's own dots per inch (matplotlib's, times the screen's
        # pixel density), and the image's.
        self.window_dpi = figure.dpi
        self.image_dpi = getattr(figure, '_original_dpi', figure.dpi)
        self.screen = screen_size(figure) or FALLBACK_SCREEN

    def scale(self):
        """The share of its size the figure is shown at: 1 when it fits."""
        width, height = self.figure.get_size_inches()
        room_width = self.screen[0] - WINDOW_CHROME[0]
        room_height = self.screen[1] - WINDOW_CHROME[1]
        return min(1.0, room_width / (width * self.window_dpi),
                   room_height / (height * self.window_dpi))

    def apply(self):
        """Shows the figure at the dots per inch that fit its present size."""
        dpi = self.window_dpi * self.scale()
        if abs(self.figure.dpi - dpi) > 1e-9:
            self.figure.set_dpi(dpi)
            # matplotlib before 3 leaves the window as it was.
            self.figure.set_size_inches(*self.figure.get_size_inches(), forward=True)


class Window(object):
    def __init__(self, figure):
        import matplotlib.pyplot as pyplot
        self.pyplot = pyplot
        self.figure = figure
        self.interrupted = False
        self.previous_handler = None

    def __enter__(self):
        self.previous_handler = signal.signal(signal.SIGINT, self.note_interrupt)
        self.pyplot.show(block=False)
        return self

    def __exit__(self, *exception):
        signal.signal(signal.SIGINT, self.previous_handler)
        return False

    def note_interrupt(self, signal_number, frame):
        self.interrupted = True
        self.figure.canvas.stop_event_loop()

    def is_open(self):
        return self.pyplot.fignum_exists(self.figure.number)

    def wait(self, seconds):
        """Runs the event loop for about `seconds`; False when the window was
        closed meanwhile. Raises KeyboardInterrupt after Ctrl-C."""
        remaining = seconds
        while remaining > 0 and not self.interrupted and self.is_open():
            turn = min(TURN_SECONDS, remaining)
            self.figure.canvas.start_event_loop(turn)
            remaining -= turn
        if self.interrupted:
            raise KeyboardInterrupt()
        return self.is_open()

    def wait_until_closed(self):
        while self.wait(TURN_SECONDS):
            pass

    def redraw(self):
        """Draws the figure again in the window, in place; the window is not
        raised and takes no focus."""
        self.figure.canvas.draw_idle()
