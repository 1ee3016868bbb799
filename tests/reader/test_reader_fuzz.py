"""A short fuzz run of the run-log reader (tools/fuzz_runs.py runs a long
one): random bytes and random cuts, splices and mutations of the real logs
give a run or a RunLogError, never another error or a crash."""
from __future__ import absolute_import, division, print_function

import collections

import pytest

from support import runs_fuzzing

# Long: run on 2.7 and the newest Python 3 only (see tests/conftest.py).
pytestmark = pytest.mark.heavy

CASES = 1000


def test_hostile_input_gives_a_run_or_a_run_log_error(tmpdir):
    outcomes = collections.Counter()
    for index in range(CASES):
        kind, outcome = runs_fuzzing.run_case(20261224, index, str(tmpdir))
        outcomes[kind, outcome] += 1
    # The cases reach both ends: real rows and rejected input.
    assert sum(count for (kind, outcome), count in outcomes.items() if outcome == 'read') > CASES // 10
    assert sum(count for (kind, outcome), count in outcomes.items() if outcome == 'RunLogError') > CASES // 10
