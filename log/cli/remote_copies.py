"""The local copies of the runs a command was given as URLs (see
log/reader/remote.py): made when the command line is read, brought up to
date before each poll of --watch, shown by their URLs in every message
(errors.one_line) and removed when the command ends."""
from __future__ import absolute_import, division, print_function

from log.cli import errors
from log.reader import RunLogError, remote

MIRRORS = []


def local_copy(url):
    """The path of a fresh local copy of the URL; CommandError naming it
    when it cannot be read."""
    try:
        mirror = remote.Mirror(url)
    except RunLogError as error:
        raise errors.CommandError(str(error))
    MIRRORS.append(mirror)
    errors.SHOWN_AS.append(mirror.shown_as_given)
    try:
        mirror.sync()
    except RunLogError as error:
        raise errors.CommandError(str(error))
    return mirror.path


def is_copy(path):
    return any(path == mirror.path or path.startswith(mirror.path + '/') for mirror in MIRRORS)


def sync_all():
    """Brings every copy up to date; a store that cannot be read now keeps
    its copy as it was, with a warning, told once until it is read again."""
    for mirror in MIRRORS:
        try:
            mirror.sync()
        except RunLogError as error:
            if getattr(mirror, 'failure', None) != str(error):
                errors.warn(str(error))
            mirror.failure = str(error)
        else:
            mirror.failure = None


def remove_all():
    while MIRRORS:
        MIRRORS.pop().remove()
