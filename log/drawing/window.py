"""The figure's window: opened without blocking, then kept up by running
the GUI's event loop in short turns, so that the command can poll its logs
between turns and Ctrl-C ends it.

Ctrl-C cannot simply raise KeyboardInterrupt here: it would often arrive
inside a Tk callback (a redraw, a resize), where Tkinter prints it and
carries on. The handler below only notes it and stops the event loop; the
turn then ends and KeyboardInterrupt is raised outside the GUI."""
from __future__ import absolute_import, division, print_function

import signal

# The longest turn of the event loop: how soon a closed window or Ctrl-C
# is noticed.
TURN_SECONDS = 0.1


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
