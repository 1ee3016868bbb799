"""Long fuzz run of the event-file reader: the cases of
tests/support/events_fuzzing.py (cuts and flips of small and real event
files, payloads mutated under good checksums, lengths that claim gigabytes,
deep groups, bad varints, random bytes), each read whole, followed in
pieces and scanned from random offsets, with the address space held to
--memory-mb above what the interpreter took at the start. Reports the count
of each kind and outcome and every finding; exits 1 on any.

    python tools/fuzz_events.py [--cases N] [--seed S] [--case I]

Case I of a run is drawn from its own seed (S, I), so `--case I` replays
one case alone, with its traceback.
"""
from __future__ import absolute_import, division, print_function

import argparse
import os
import resource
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

from support import fuzz_loop, events_fuzzing  # noqa: E402 (needs the path above)


def address_space():
    """The bytes of address space this process has mapped."""
    with open('/proc/self/statm') as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()


def hold_memory(megabytes):
    """No allocation beyond `megabytes` more than now: a length that the
    reader allocated would fail here. Not under AddressSanitizer, which maps
    terabytes of shadow memory."""
    if 'asan' in os.environ.get('LD_PRELOAD', '') or megabytes <= 0:
        return False
    limit = address_space() + megabytes * (1 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
    return True


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--cases', '--calls', type=int, default=20000, help='number of cases (default 20000)')
    parser.add_argument('--seed', type=int, default=20261225, help='seed of the run')
    parser.add_argument('--case', type=int, default=None, help='replay one case, with its traceback')
    parser.add_argument('--memory-mb', type=int, default=256,
                        help='address space allowed beyond the start, in MiB (default 256; 0: no limit)')
    parser.add_argument('--show-findings', type=int, default=5, help='print this many findings in full')
    options = parser.parse_args(argv)
    from log import runlog
    seeds = events_fuzzing.seed_files()
    held = hold_memory(options.memory_mb)
    print('fuzzing %s (seed %d, %d seed files, memory %s)' % (
        runlog.__file__, options.seed, len(seeds), '+%d MiB' % options.memory_mb if held else 'not held'))
    directory = tempfile.mkdtemp(prefix='fuzz-events-')
    try:
        if options.case is not None:
            print(events_fuzzing.run_case(options.seed, options.case, directory, seeds))
            return 0
        outcomes, findings, started = fuzz_loop.run_cases(
            lambda index: events_fuzzing.run_case(options.seed, index, directory, seeds), options.cases)
    finally:
        shutil.rmtree(directory)
    return fuzz_loop.report(outcomes, findings, options.cases, started, options.show_findings)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
