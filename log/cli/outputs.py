"""Outputs that would replace an input: every command hands its outputs and
its inputs here before it reads anything, and an output that is the same
file as an input (by device and inode, so through any symbolic or hard
link) is a usage error that leaves the input as it was. An output that
does not exist yet is no input."""
from __future__ import absolute_import, division, print_function

import os

from log import files
from log.cli.errors import UsageError
from log.reader.names import paired_test_path


def file_identity(path):
    """(st_dev, st_ino) of the file that `path` names, links followed; None
    when there is none."""
    if not path:
        return None
    try:
        info = os.stat(path)
    except EnvironmentError:
        return None
    return info.st_dev, info.st_ino


def files_read(log_paths):
    """The files reading these logs opens: each log, and the test log X.test
    read with a parsed training log X.train. A pair that a parse killed
    between its two renames left half replaced is completed first, so that
    what is read is one parse's pair."""
    read = []
    for path in log_paths:
        files.finish_interrupted_renames(path)
        read.append(path)
        test_path = paired_test_path(path)
        if test_path is not None:
            read.append(test_path)
    return read


def refuse_outputs_over_inputs(outputs, inputs):
    """Raises UsageError naming the first output that is one of the inputs;
    None outputs (not asked for) are passed over."""
    inputs_by_identity = {}
    for path in inputs:
        identity = file_identity(path)
        if identity is not None:
            inputs_by_identity.setdefault(identity, path)
    for output in outputs:
        overwritten = inputs_by_identity.get(file_identity(output))
        if overwritten is None:
            continue
        if overwritten == output:
            raise UsageError('the output %s is also an input; writing it would destroy '
                             'the input' % output)
        raise UsageError('the output %s is the input %s (the same file); writing it would '
                         'destroy the input' % (output, overwritten))
