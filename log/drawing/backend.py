"""The backend rule: which of matplotlib's backends the demo and the command
line draw with.

The Linux wheels of matplotlib default to TkAgg, which cannot make a
figure without a display. Before pyplot is imported (and so before
log.curvedeck is), choose_backend() switches to the off-screen Agg backend
when no display can be opened, unless the user chose a backend through
MPLBACKEND or a matplotlibrc of their own; their choice is always kept.
log.curvedeck itself imports pyplot with whatever backend is in effect.
"""
from __future__ import absolute_import

import os
import sys
import warnings

OFF_SCREEN = 'Agg'


def user_chose_backend():
    """True when MPLBACKEND or a matplotlibrc other than matplotlib's own
    names a backend."""
    if os.environ.get('MPLBACKEND'):
        return True
    import matplotlib
    rc_file = matplotlib.matplotlib_fname()
    default_rc_file = os.path.join(matplotlib.get_data_path(), 'matplotlibrc')
    if not rc_file or os.path.realpath(rc_file) == os.path.realpath(default_rc_file):
        return False
    try:
        return 'backend' in matplotlib.rc_params_from_file(rc_file, use_default_template=False)
    except Exception:  # an rc file that matplotlib cannot read is not a choice
        return False


def display_available():
    """True when a window can be opened: always on Windows and macOS; on
    other systems when Tk can connect to the X display named by DISPLAY."""
    if sys.platform.startswith(('win', 'cygwin', 'darwin')):
        return True
    if not os.environ.get('DISPLAY'):
        return False
    try:
        try:
            import Tkinter as tkinter
        except ImportError:
            import tkinter
        root = tkinter.Tk()
    except Exception:  # TclError "couldn't connect to display", no Tk at all
        return False
    root.destroy()
    return True


def choose_backend(show=True):
    """Sets the backend before pyplot is imported; returns the name of the
    backend that will be used.

    show=False asks for no window at all: Agg, where pyplot's show returns
    at once, whatever else is configured. Once pyplot has been imported the
    backend is left as it is."""
    import matplotlib
    if 'matplotlib.pyplot' not in sys.modules:
        if not show or not (user_chose_backend() or display_available()):
            # matplotlib 2.2 warns when a backend module is loaded already;
            # 3.3 dropped use()'s warn argument that silenced it.
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                matplotlib.use(OFF_SCREEN)
    return matplotlib.get_backend()


# Backends that draw off screen: their figures are saved, never shown.
OFF_SCREEN_BACKENDS = ('agg', 'cairo', 'pdf', 'pgf', 'ps', 'svg', 'template')


def shows_window(show=True):
    """Chooses the backend by choose_backend() before pyplot is imported;
    True when figures will be shown in a window."""
    name = choose_backend(show=show)
    return show and name.lower() not in OFF_SCREEN_BACKENDS
