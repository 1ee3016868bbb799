"""The figure's window: named after the runs, made to fit the screen it
opens on, opened without blocking, then kept up by running the GUI's event
loop in short turns, so that the command can poll its logs between turns
and Ctrl-C ends it.

Ctrl-C cannot simply raise KeyboardInterrupt here: it would often arrive
inside a Tk callback (a redraw, a resize), where Tkinter prints it and
carries on. The handler below only notes it and stops the event loop; the
turn then ends and KeyboardInterrupt is raised outside the GUI."""
from __future__ import absolute_import, division, print_function

import ctypes
import ctypes.util
import os
import signal

# The longest turn of the event loop: how soon a closed window or Ctrl-C
# is noticed.
TURN_SECONDS = 0.1
# The screen assumed where the toolkit does not tell its size, in pixels.
FALLBACK_SCREEN = (1280, 800)
# What a window needs beside its figure, in pixels: its frame, the tool
# bar, and a desktop's panels across and along the screen.
WINDOW_CHROME = (40, 140)


def screen_size():
    """(width, height) of the screen a window will open on, in pixels: from
    Tk under a Tk backend, else from the X server (any toolkit on X11);
    None where neither tells."""
    import matplotlib
    if matplotlib.get_backend().lower().startswith('tk'):
        size = tk_screen_size()
        if size is not None:
            return size
    return x_screen_size()


def tk_screen_size():
    try:
        try:
            import Tkinter as tkinter
        except ImportError:
            import tkinter
        root = tkinter.Tk()
    except Exception:  # no Tk, or no display for it
        return None
    try:
        root.withdraw()
        return root.winfo_screenwidth(), root.winfo_screenheight()
    finally:
        root.destroy()


def x_screen_size():
    if not os.environ.get('DISPLAY'):
        return None
    try:
        x11 = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
    except OSError:
        return None
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(None)
    if not connection:
        return None
    try:
        number = x11.XDefaultScreen(connection)
        return x11.XDisplayWidth(connection, number), x11.XDisplayHeight(connection, number)
    finally:
        x11.XCloseDisplay(connection)


def window_dpi(size, screen=None):
    """The dots per inch at which a figure of `size` inches makes a window
    that fits the screen (screen_size(), or FALLBACK_SCREEN where it cannot
    be told): matplotlib's own, or fewer, so that the figure shrinks as a
    whole, its text with it."""
    import matplotlib
    dpi = float(matplotlib.rcParams['figure.dpi'])
    screen = screen or screen_size() or FALLBACK_SCREEN
    width, height = size
    room_width, room_height = screen[0] - WINDOW_CHROME[0], screen[1] - WINDOW_CHROME[1]
    return dpi * min(1.0, room_width / (width * dpi), room_height / (height * dpi))


def name_window(figure, title):
    """The window's title: the runs' names rather than "Figure 1"."""
    manager = getattr(figure.canvas, 'manager', None)
    if manager is not None and hasattr(manager, 'set_window_title'):
        manager.set_window_title(title)
    elif hasattr(figure.canvas, 'set_window_title'):  # matplotlib before 3.4
        figure.canvas.set_window_title(title)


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
