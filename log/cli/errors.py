"""The failures a command ends with, and the one place that turns them
into a line on standard error and an exit status.

Exit status: 0 on success; 1 with one line on standard error when a run
cannot be read or an output cannot be written; 2 for a usage error (as
argparse does); 130 when Ctrl-C ends a command, except `plot --watch`
and `serve`, which Ctrl-C is the way to end (0). A closed standard
output (a pager or `head` that has read enough) ends a command quietly,
as it ends other Unix tools, with the status of SIGPIPE (141). In the command's own process
Ctrl-C ends it so from the first lines of this module on, which log.cli
imports before anything else (see Interrupts)."""
from __future__ import absolute_import, division, print_function

import os
import signal
import sys

USAGE = 2
INTERRUPTED = 130
CLOSED_PIPE = 128 + 13


def started_as_command():
    """True in the command's own process: the console script curvedeck, or
    `python -m log`, whose sys.argv[0] is then log/__main__.py."""
    script = sys.argv[0] if sys.argv and sys.argv[0] else ''
    if os.path.basename(script).startswith('curvedeck'):
        return True
    package = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return os.path.splitext(os.path.abspath(script))[0] == os.path.join(package, '__main__')


def interrupted_status(argv):
    """The status Ctrl-C ends a command line with: 0 for `plot ... --watch`
    (or an abbreviation of the option, as argparse takes it) and for
    `serve`, whose normal end it is, else INTERRUPTED. Told from the words
    alone, since Ctrl-C may come before they are parsed."""
    if argv[:1] == ['serve']:
        return 0
    if argv[:1] != ['plot']:
        return INTERRUPTED
    for word in argv[1:]:
        if word == '--':
            break
        option = word.split('=', 1)[0]
        if len(option) > 2 and '--watch'.startswith(option):
            return 0
    return INTERRUPTED


class Interrupts(object):
    """How Ctrl-C ends the command's own process.

    While a command runs under run_reporting, Ctrl-C raises
    KeyboardInterrupt, as Python's own handler does, so that the command
    unwinds (a half-written file removed, a window closed) and ends with
    `status`; should the unwinding raise something else instead (an
    extension module whose import Ctrl-C broke raises ImportError), or
    nothing at all (a KeyboardInterrupt in a finalizer is dropped), the
    command ends with `status` all the same. Outside it (while the modules
    load, or while a failure is being reported) there is nothing to unwind,
    and Ctrl-C ends the process at once with `status`: an exception would
    not do, as an extension module being imported would turn it into
    another, with a traceback. Once the command has its exit status, Ctrl-C
    is ignored while the interpreter exits and waits for the imports of
    run_paths.Importing: it would otherwise end in a traceback of the
    interpreter's own shutdown.

    A process that only imports log.cli keeps Python's handler, and one
    that ignores Ctrl-C (a background job) keeps ignoring it."""

    def __init__(self):
        self.taken_over = False
        self.raising = False
        self.interrupted = False
        self.status = INTERRUPTED
        self.next_unraisable_hook = None

    def take_over(self, argv):
        if not started_as_command() or signal.getsignal(signal.SIGINT) is not \
                signal.default_int_handler:
            return
        self.status = interrupted_status(argv)
        signal.signal(signal.SIGINT, self.on_interrupt)
        self.taken_over = True
        if hasattr(sys, 'unraisablehook'):
            self.next_unraisable_hook = sys.unraisablehook
            sys.unraisablehook = self.on_unraisable

    def on_interrupt(self, signal_number, frame):
        self.interrupted = True
        if self.raising:
            raise KeyboardInterrupt()
        os._exit(self.status)

    def on_unraisable(self, unraisable):
        """Python 3.8 and later: a KeyboardInterrupt raised in a finalizer
        (the callback of an import's lock, say), which Python would drop
        with a traceback, is noted instead: outside a command the process
        ends with `status`, inside one the command ends with it when it
        returns (a second Ctrl-C unwinds it at once). It is not raised
        again from here: a signal sent now would be handled inside this
        hook, whose own exception Python reports with a traceback."""
        if not isinstance(unraisable.exc_value, KeyboardInterrupt):
            self.next_unraisable_hook(unraisable)
            return
        self.interrupted = True
        if not self.raising:
            os._exit(self.status)

    def raised(self):
        """A context manager: Ctrl-C raised as KeyboardInterrupt for the time
        of its block."""
        return Raising(self)

    def ignore_from_now(self):
        if self.taken_over:
            signal.signal(signal.SIGINT, signal.SIG_IGN)

    def end_if_interrupted(self, status):
        """Once an interrupted command has unwound, its process ends at
        once with the command's `status`, its output flushed, without the interpreter's
        teardown: Ctrl-C may have broken an extension module's import half
        way (numpy's, in the thread of run_paths.Importing), and finalizing
        such a module can crash the process."""
        if not (self.taken_over and self.interrupted):
            return
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except (EnvironmentError, ValueError):
                pass
        os._exit(status)


class Raising(object):
    def __init__(self, interrupts):
        self.interrupts = interrupts
        self.previous = None

    def __enter__(self):
        self.previous, self.interrupts.raising = self.interrupts.raising, True
        return self

    def __exit__(self, *exception):
        self.interrupts.raising = self.previous
        return False


INTERRUPTS = Interrupts()
# Before the modules below, which take a tenth of a second and more to load.
INTERRUPTS.take_over(sys.argv[1:])

import codecs  # noqa: E402 (after Ctrl-C is taken over, as all that follow)
import errno  # noqa: E402
import re  # noqa: E402
import unicodedata  # noqa: E402

from log import files  # noqa: E402
from log.reader import RunLogError  # noqa: E402


class CommandError(Exception):
    """A failure the command reports on one line and ends with exit 1."""

    status = 1

    def line(self, prog):
        return '%s: error: %s' % (prog, one_line(self.args[0]))


class UsageError(CommandError):
    """A command line that asks for what the command does not do: exit 2."""

    status = USAGE


class CallFailed(CommandError):
    """A failure of the module's show_logs, reported by the old command as
    '<type>: <message>', the way it always has."""

    def line(self, prog):
        return one_line(self.args[0])


def text(value):
    """A name or message (or an exception) as the native str of this
    interpreter."""
    if isinstance(value, str):
        return value
    if isinstance(value, BaseException):
        try:
            return text(str(value))
        except UnicodeError:  # Python 2: a unicode message
            return text(unicode(value))  # noqa: F821 (Python 2)
    if sys.version_info[0] < 3:
        return value.encode('utf-8', 'replace')
    return value.decode('utf-8', 'replace')


# Functions that show the paths of a message as the user gave them: the
# local copies of runs given as URLs by their URLs (see remote_copies.py).
SHOWN_AS = []


def one_line(message):
    """The message on one line: its lines, stripped, joined by a space, its
    paths as the user gave them (SHOWN_AS). What else a line holds is left
    to printable(), which shows a tab or a carriage return escaped rather
    than as a space."""
    lines = (line.strip() for line in text(message).split('\n'))
    joined = ' '.join(line for line in lines if line)
    for shown_as_given in SHOWN_AS:
        joined = shown_as_given(joined)
    return joined


# What a terminal acts on rather than shows: control characters (C0, DEL
# and C1: escape sequences, carriage returns, bells), format characters
# (bidirectional overrides, zero widths, the byte order mark) and the lone
# surrogates that Python 3 decodes a name's undecodable bytes to.
ESCAPED_CATEGORIES = ('Cc', 'Cf', 'Cs')
PRINTABLE_ASCII = re.compile('^[ -~]*$')
# Python 3 keeps an undecodable byte B of a name as the surrogate U+DC00 + B.
ESCAPED_BYTES = (0xdc80, 0xdcff)
SHORT_ESCAPES = {u'\t': '\\t', u'\n': '\\n', u'\r': '\\r'}


def _escaped_character(character):
    if character in SHORT_ESCAPES:
        return SHORT_ESCAPES[character]
    code = ord(character)
    if ESCAPED_BYTES[0] <= code <= ESCAPED_BYTES[1]:
        return '\\x%02x' % (code - 0xdc00)
    if code < 0x100:
        return '\\x%02x' % code
    return '\\u%04x' % code if code < 0x10000 else '\\U%08x' % code


def _escaped_bytes(error):
    """The codec error handler of printable() on Python 2: the bytes that are
    no UTF-8, escaped."""
    undecodable = error.object[error.start:error.end]
    return u''.join(u'\\x%02x' % ord(byte) for byte in undecodable), error.end


codecs.register_error('curvedeck-escaped-bytes', _escaped_bytes)


def printable(value):
    """A name or message (or an exception) as the native str, with what a
    terminal would act on shown escaped, the way Python writes it in a
    string: control and format characters as \\r, \\x1b or \\u202e, and
    bytes that are no UTF-8 as \\xff. Other characters, accented letters or
    Chinese ones, stay as they are. Every line written to standard error
    goes through it, and so do the runs' names."""
    value = text(value)
    if PRINTABLE_ASCII.match(value):
        return value
    if sys.version_info[0] < 3:
        decoded = value.decode('utf-8', 'curvedeck-escaped-bytes')
    else:
        decoded = value
    shown = u''.join(_escaped_character(character)
                     if unicodedata.category(character) in ESCAPED_CATEGORIES else character
                     for character in decoded)
    return shown.encode('utf-8') if sys.version_info[0] < 3 else shown


def warn(message):
    """A warning: one line on standard error, shown by printable()."""
    print('warning: %s' % printable(one_line(message)), file=sys.stderr)


def naming(path, message):
    """A reader's message, with the path in front when it does not name it."""
    message = one_line(message)
    if one_line(path) in message:
        return message
    return '%s: %s' % (path, message)


class ClosedPipe(Exception):
    """Standard output was closed by the program reading it."""


class OutputFailed(CommandError):
    """Standard output could not be written."""


def write_output(text):
    """Writes text to standard output at once. A closed pipe raises
    ClosedPipe; any other failure (a full disk, /dev/full) a CommandError."""
    try:
        try:
            sys.stdout.write(text)
        except UnicodeEncodeError:
            _write_undecodable(text)
        sys.stdout.flush()
    except EnvironmentError as error:
        if error.errno == errno.EPIPE:
            raise ClosedPipe()
        raise OutputFailed('cannot write standard output: %s' % (error.strerror or error))


def _write_undecodable(text):
    """Python 3, text that the encoding of standard output refuses: a path
    with bytes that are no text in the locale's encoding, which Python holds
    as surrogates, goes out as the very bytes the file system has; a
    character the encoding has no bytes for, escaped."""
    encoding = getattr(sys.stdout, 'encoding', None) or 'utf-8'
    try:
        data = text.encode(encoding, 'surrogateescape')
    except UnicodeEncodeError:
        data = text.encode(encoding, 'backslashreplace')
    sys.stdout.flush()
    sys.stdout.buffer.write(data)


def _silence_stdout():
    """Points standard output at /dev/null, dropping what it still buffers,
    so that the interpreter's own flush at exit finds nothing to complain
    about."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, sys.stdout.fileno())
        os.close(null)
    except (EnvironmentError, AttributeError, ValueError):
        pass


def run_reporting(prog, command, *arguments):
    """Runs command(*arguments), flushes what it printed and returns its
    exit status; every failure ends here as one line (see the module's
    docstring)."""
    try:
        with INTERRUPTS.raised():
            status = command(*arguments)
            write_output('')
        if INTERRUPTS.interrupted:
            # Ctrl-C came, but its KeyboardInterrupt was lost on the way
            # (Python drops one raised in a finalizer, say).
            return INTERRUPTS.status
        return status
    except KeyboardInterrupt:
        return INTERRUPTS.status
    except ClosedPipe:
        _silence_stdout()
        return CLOSED_PIPE
    except OutputFailed as error:
        _silence_stdout()
        message, status = error.line(prog), error.status
    except CommandError as error:
        message, status = error.line(prog), error.status
    except RunLogError as error:
        message, status = CommandError(error).line(prog), 1
    except files.WriteError as error:
        message, status = CommandError(error.strerror).line(prog), 1
    except EnvironmentError as error:
        if INTERRUPTS.interrupted:
            return INTERRUPTS.status
        if error.errno != errno.EPIPE:
            raise
        # A closed pipe met by a write of argparse's (its --help).
        _silence_stdout()
        return CLOSED_PIPE
    except Exception:
        if INTERRUPTS.interrupted:
            # What Ctrl-C interrupted failed otherwise (see Interrupts).
            return INTERRUPTS.status
        raise
    print(printable(message), file=sys.stderr)
    return status
