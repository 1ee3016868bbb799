"""The failures a command ends with, and the one place that turns them
into a line on standard error and an exit status.

Exit status: 0 on success; 1 with one line on standard error when a run
cannot be read or an output cannot be written; 2 for a usage error (as
argparse does); 130 when Ctrl-C ends a command, except `plot --watch`,
which Ctrl-C is the way to end (0). A closed standard output (a pager or
`head` that has read enough) ends a command quietly, as it ends other Unix
tools, with the status of SIGPIPE (141)."""
from __future__ import absolute_import, division, print_function

import errno
import os
import sys

from log import files
from log.reader import RunLogError

USAGE = 2
INTERRUPTED = 130
CLOSED_PIPE = 128 + 13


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


def one_line(message):
    return ' '.join(text(message).split())


def naming(path, message):
    """A reader's message, with the path in front when it does not name it."""
    message = one_line(message)
    if path in message:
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
        sys.stdout.write(text)
        sys.stdout.flush()
    except EnvironmentError as error:
        if error.errno == errno.EPIPE:
            raise ClosedPipe()
        raise OutputFailed('cannot write standard output: %s' % (error.strerror or error))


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
        status = command(*arguments)
        write_output('')
        return status
    except KeyboardInterrupt:
        return INTERRUPTED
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
        if error.errno != errno.EPIPE:
            raise
        # A closed pipe met by a write of argparse's (its --help).
        _silence_stdout()
        return CLOSED_PIPE
    print(message, file=sys.stderr)
    return status
