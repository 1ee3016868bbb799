"""The command line: `curvedeck COMMAND ...` (or `python -m log COMMAND ...`).

main() only dispatches: it finds the command that the first argument
names and runs it through errors.run_reporting, the one place where
failures become a line and an exit status. A first argument that is a
path (or an option) is the old form, `python -m log TRAIN_LOG [TEST_LOG]
[--scale N] [--no-show]`, which the command show-logs also runs."""
from __future__ import absolute_import, division, print_function

# First, as its first lines take Ctrl-C over before the rest loads.
from log.cli import errors

import difflib
import importlib
import os
import sys

import log
from log.cli.arguments import program

# The commands, in the order --help lists them: (name, module, what it does).
COMMANDS = (
    ('plot', 'log.cli.plot',
     'draw the learning curves of runs into an image (and a window), and print their summary'),
    ('serve', 'log.cli.serve',
     'serve the learning curves of runs as a live page that follows them (Python 3)'),
    ('summary', 'log.cli.summary',
     'print the summary of runs: iterations, best accuracy, lowest loss, speed'),
    ('export', 'log.cli.export',
     'write every point of runs as one table: CSV, JSON lines or Parquet'),
    ('parse', 'log.cli.parse',
     'convert a console log into its parsed logs RAW_LOG.train and RAW_LOG.test'),
    ('show-logs', 'log.cli.show_logs',
     'the old form: draw TRAIN_LOG [TEST_LOG] with log.curvedeck.show_logs'),
)
COMMAND_NAMES = [name for name, _, _ in COMMANDS]
HELP_WORDS = ('-h', '--help', 'help')


def command_list(prog):
    width = max(len(name) for name in COMMAND_NAMES)
    lines = ['usage: %s COMMAND [ARGUMENTS ...]' % prog, '',
             'Learning curves of training runs, from their logs.', '', 'commands:']
    lines += ['  %s  %s' % (name.ljust(width), summary) for name, _, summary in COMMANDS]
    lines += ['', '`%s COMMAND --help` says what a command takes; `%s --version` '
                  'prints the version.' % (prog, prog),
              '`python -m log TRAIN_LOG [TEST_LOG] [--scale N] [--no-show]` is the old form '
              '(show-logs).']
    return '\n'.join(lines) + '\n'


def is_old_form(word):
    """The old form starts with its training log, or an option of it: a word
    that is a file, or looks like a path."""
    return word.startswith('-') or os.path.exists(word) or os.sep in word or '.' in word


def unknown_command(word):
    message = 'unknown command %r' % word
    nearest = difflib.get_close_matches(word, COMMAND_NAMES, n=1)
    if nearest:
        message += "; did you mean '%s'?" % nearest[0]
    else:
        message += '; the commands are %s' % ', '.join(COMMAND_NAMES)
    return message


def print_text(text):
    errors.write_output(text)
    return 0


def run_command(name, argv):
    """Runs one command under its own name, which its errors carry."""
    module_name = dict((command, module) for command, module, _ in COMMANDS)[name]
    prog = program(name)
    command = importlib.import_module(module_name)
    return errors.run_reporting(prog, command.main, prog, argv)


def dispatch(prog, argv):
    if not argv:
        sys.stderr.write(command_list(prog))
        return errors.USAGE
    first, rest = argv[0], argv[1:]
    if first in COMMAND_NAMES:
        return run_command(first, rest)
    if first in HELP_WORDS:
        if rest and rest[0] in COMMAND_NAMES:
            return run_command(rest[0], ['--help'])
        return print_text(command_list(prog))
    if first == '--version':
        return print_text('curvedeck %s\n' % log.__version__)
    if is_old_form(first):
        from log.cli import show_logs
        return show_logs.main(prog, argv)
    raise errors.UsageError(unknown_command(first))


def remove_remote_copies():
    copies = sys.modules.get('log.cli.remote_copies')
    if copies is not None:
        copies.remove_all()


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    prog = program()
    errors.INTERRUPTS.status = errors.interrupted_status(argv)
    try:
        status = errors.run_reporting(prog, dispatch, prog, argv)
    finally:
        remove_remote_copies()
    errors.INTERRUPTS.ignore_from_now()
    errors.INTERRUPTS.end_if_interrupted(status)
    return status
