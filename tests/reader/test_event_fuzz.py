"""A short fuzz run of the event-file reader (tools/fuzz_events.py runs a long
one): every byte of a small event file cut and flipped, and random hostile
files under a hold on memory, give points or a warning, never another
error, a crash or an allocation that a length field asked for."""
from __future__ import absolute_import, division, print_function

import collections
import os
import random
import subprocess
import sys

import pytest

from support import ROOT, events_fuzzing

# Long: run on 2.7 and the newest Python 3 only (see tests/conftest.py).
pytestmark = pytest.mark.heavy


def test_every_cut_and_flip_of_a_small_file_gives_points_or_a_warning(tmpdir):
    data = events_fuzzing.small_file()
    rng = random.Random(5)
    outcomes = collections.Counter()
    for kind, case in events_fuzzing.every_cut_and_flip(data):
        outcomes[kind, events_fuzzing.read_case(kind, case, str(tmpdir.join('events.out.tfevents.1.x')), rng)] += 1
    # A cut at a record's end reads; every flip is caught by a checksum.
    assert outcomes['cut', 'read'] == len(events_fuzzing.records_of(data))
    assert outcomes['flipped', 'warned'] == len(data)


def test_random_hostile_files_under_a_memory_hold():
    fuzzer = os.path.join(ROOT, 'tools', 'fuzz_events.py')
    completed = subprocess.Popen([sys.executable, fuzzer, '--cases', '400', '--memory-mb', '128'],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = completed.communicate()[0].decode('utf-8', 'replace')
    assert completed.returncode == 0, output
    assert '400 cases' in output and ', 0 findings' in output
