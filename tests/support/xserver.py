"""A private X server for the tests that open real windows, and the means to
find, photograph and close those windows from outside the process that owns
them: Xvfb and xwd (Debian's xvfb and x11-apps), and libX11 through ctypes
to list the windows and to close one the way a window manager's close button
does."""
from __future__ import absolute_import, division, print_function

import ctypes
import ctypes.util
import os
import select
import struct
import subprocess
import time

import pytest
from PIL import Image

from support import child_environment


class XServer(object):
    """Xvfb on a display number that it picks itself among the free ones
    (-displayfd), ready for connections once started."""

    def __init__(self, size='1024x768x24', timeout=20.0):
        read_end, write_end = os.pipe()
        if hasattr(os, 'set_inheritable'):
            os.set_inheritable(write_end, True)  # Python 3 makes pipes private
        try:
            self.process = subprocess.Popen(
                # 96 dots per inch: matplotlib 3 scales a Tk window's figure
                # by the screen's resolution over 96. -noreset: the server
                # would start over whenever its last client left (windows()
                # connects and leaves every tenth of a second), and a window
                # that connects meanwhile would be refused.
                ['Xvfb', '-displayfd', str(write_end), '-screen', '0', size, '-dpi', '96',
                 '-br', '-nolisten', 'tcp', '-noreset'],
                close_fds=False, stdout=open(os.devnull, 'wb'), stderr=subprocess.PIPE,
                env=_tools_env())
        finally:
            os.close(write_end)
        try:
            number = _read_line(read_end, timeout)
        finally:
            os.close(read_end)
        number = number.decode('ascii', 'replace')
        if not number.strip().isdigit():
            self.stop()
            raise RuntimeError('Xvfb did not start: %r %s' % (number, self.process.stderr.read()))
        self.display = ':' + number.strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()

    def env(self, **settings):
        """A child interpreter's environment (support.child_environment) with
        DISPLAY naming this server, and `settings`."""
        return child_environment(dict(settings, DISPLAY=self.display))

    def windows(self):
        """{name: (window id, x, y, width, height)} of the top-level windows
        that are viewable (mapped, as is everything above them)."""
        x11 = _xlib()
        connection = x11.XOpenDisplay(self.display.encode('ascii'))
        assert connection, 'cannot open display %s' % self.display
        found = {}
        try:
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if not x11.XQueryTree(connection, x11.XDefaultRootWindow(connection),
                                  ctypes.byref(root), ctypes.byref(parent),
                                  ctypes.byref(children), ctypes.byref(count)):
                return found
            try:
                for window in children[:count.value]:
                    attributes = _XWindowAttributes()
                    # A window that is gone by now fails here (the error
                    # handler below keeps Xlib from ending the process).
                    if not x11.XGetWindowAttributes(connection, window,
                                                    ctypes.byref(attributes)):
                        continue
                    name = ctypes.c_void_p()
                    if attributes.map_state != 2 or not x11.XFetchName(  # 2: IsViewable
                            connection, window, ctypes.byref(name)) or not name.value:
                        continue
                    found[ctypes.string_at(name.value).decode('latin-1')] = (
                        window, attributes.x, attributes.y, attributes.width, attributes.height)
                    x11.XFree(name)
            finally:
                if children:
                    x11.XFree(children)
        finally:
            x11.XCloseDisplay(connection)
        return found

    def wait_for_window(self, name, process, timeout=30.0):
        """The window called `name` once it is viewable; fails when `process`
        ends first or the time runs out."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            window = self.windows().get(name)
            if window is not None:
                return window
            if process.poll() is not None:
                # What it printed says why.
                error = process.stderr.read().decode('utf-8', 'replace') if process.stderr else ''
                pytest.fail('the process ended (status %s) without a window %r: %s'
                            % (process.returncode, name, error[-2000:]))
            time.sleep(0.1)
        pytest.fail('no window %r within %s s' % (name, timeout))

    def screenshot(self):
        """The whole screen, as an RGB image."""
        return read_xwd(subprocess.check_output(['xwd', '-root', '-silent', '-display',
                                                 self.display], env=_tools_env()))

    def close_window(self, window_id):
        """Asks the window's client to close it, with the WM_DELETE_WINDOW
        message that a window manager sends for its close button."""
        x11 = _xlib()
        connection = x11.XOpenDisplay(self.display.encode('ascii'))
        assert connection, 'cannot open display %s' % self.display
        try:
            event = _XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window_id
            event.xclient.message_type = x11.XInternAtom(connection, b'WM_PROTOCOLS', 0)
            event.xclient.format = 32
            event.xclient.data[0] = x11.XInternAtom(connection, b'WM_DELETE_WINDOW', 0)
            event.xclient.data[1] = 0  # CurrentTime
            assert x11.XSendEvent(connection, window_id, 0, 0, ctypes.byref(event))
            x11.XFlush(connection)
        finally:
            x11.XCloseDisplay(connection)


def read_xwd(data):
    """Decodes the ZPixmap image that `xwd` writes for a 24-bit TrueColor
    screen: a big-endian header of 25 32-bit fields, the window name, the
    colour map, then the pixels in the server's byte order."""
    (header_size, version, pixmap_format, depth, width, height, _, byte_order, _, _, _,
     bits_per_pixel, bytes_per_line, _, red_mask, green_mask, blue_mask, _, _,
     colour_count) = struct.unpack('>20I', data[:80])
    assert (version, pixmap_format, depth, bits_per_pixel) == (7, 2, 24, 32)
    assert (red_mask, green_mask, blue_mask) == (0xff0000, 0xff00, 0xff)
    start = header_size + 12 * colour_count
    pixels = data[start:start + bytes_per_line * height]
    assert len(pixels) == bytes_per_line * height, 'a truncated screenshot'
    raw_mode = 'BGRX' if byte_order == 0 else 'XRGB'
    return Image.frombuffer('RGB', (width, height), pixels, 'raw', raw_mode, bytes_per_line, 1)


def _tools_env():
    """The environment for the X tools: without a preloaded library (the
    sanitizer runs preload theirs for the interpreter, not for these)."""
    env = dict(os.environ)
    env.pop('LD_PRELOAD', None)
    return env


def _read_line(fd, timeout):
    text = b''
    deadline = time.time() + timeout
    while not text.endswith(b'\n'):
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.time()))
        if not ready:
            break
        chunk = os.read(fd, 64)
        if not chunk:
            break
        text += chunk
    return text


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong),
                ('send_event', ctypes.c_int), ('display', ctypes.c_void_p),
                ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [('xclient', _XClientMessageEvent), ('pad', ctypes.c_long * 24)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int),
                ('height', ctypes.c_int), ('border_width', ctypes.c_int), ('depth', ctypes.c_int),
                ('visual', ctypes.c_void_p), ('root', ctypes.c_ulong), ('class_', ctypes.c_int),
                ('bit_gravity', ctypes.c_int), ('win_gravity', ctypes.c_int),
                ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
                ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int),
                ('colormap', ctypes.c_ulong), ('map_installed', ctypes.c_int),
                ('map_state', ctypes.c_int), ('all_event_masks', ctypes.c_long),
                ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', ctypes.c_int), ('screen', ctypes.c_void_p)]


# Xlib's own handler ends the process on an X error; this one ignores it and
# lets the call report failure.
_IGNORE_X_ERRORS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
    lambda connection, error: 0)
_x11 = []


def _xlib():
    if _x11:
        return _x11[0]
    x11 = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 4
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                         ctypes.POINTER(_XWindowAttributes)]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSetErrorHandler(_IGNORE_X_ERRORS)
    _x11.append(x11)
    return x11
