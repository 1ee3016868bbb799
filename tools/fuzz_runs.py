"""Long fuzz run of the run-log reader: the cases of tests/support/runs_fuzzing.py
(random bytes; random cuts, splices and mutations of the real logs; hostile
headers and numbers; runs appended to runs), each given to runs.read, a
Follower fed in pieces, a Reader scanning from random offsets and the parse
command. Reports the count of each kind and outcome
and every finding (an error other than RunLogError); exits 1 on any.

    python tools/fuzz_runs.py [--cases N | --calls N] [--seed S] [--case I]

Case I of a run is drawn from its own seed (S, I), so `--case I` replays
one case alone, with its traceback.
"""
from __future__ import absolute_import, division, print_function

import argparse
import os
import shutil
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'tests'))
sys.path.insert(0, ROOT)
# Another build of the extensions (tools/test-asan.sh makes one) is fuzzed
# instead of the in-place one when CURVEDECK_BUILD_DIR names its directory.
if os.environ.get('CURVEDECK_BUILD_DIR'):
    sys.path.insert(0, os.path.abspath(os.environ['CURVEDECK_BUILD_DIR']))

from support import fuzz_loop, runs_fuzzing  # noqa: E402 (needs the path above)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    # --calls as the module's own fuzzer names it, so that one FUZZ_FLAGS
    # serves both.
    parser.add_argument('--cases', '--calls', type=int, default=30000, help='number of cases (default 30000)')
    parser.add_argument('--seed', type=int, default=20261224, help='seed of the run')
    parser.add_argument('--case', type=int, default=None, help='replay one case, with its traceback')
    parser.add_argument('--show-findings', type=int, default=5, help='print this many findings in full')
    options = parser.parse_args(argv)
    from log import runlog
    print('fuzzing %s (seed %d)' % (runlog.__file__, options.seed))
    directory = tempfile.mkdtemp(prefix='fuzz-runs-')
    try:
        if options.case is not None:
            print(runs_fuzzing.run_case(options.seed, options.case, directory))
            return 0
        outcomes, findings, started = fuzz_loop.run_cases(
            lambda index: runs_fuzzing.run_case(options.seed, index, directory), options.cases)
    finally:
        shutil.rmtree(directory)
    return fuzz_loop.report(outcomes, findings, options.cases, started, options.show_findings)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
