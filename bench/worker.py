"""One measurement in a fresh interpreter, for bench/run_bench.py.

    worker.py picture native|bare TRAIN_LOG TEST_LOG
        show_logs (or the bare library calls) on the logs, under Agg;
        prints the call's wall seconds and the process's peak resident KiB.
    worker.py first-failure native|interpreted
        the first binding failure of the process and then a second one,
        against the stubs; prints both durations in seconds.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, ROOT)
os.environ['MPLBACKEND'] = 'Agg'

import ctypes  # noqa: E402
import resource  # noqa: E402


class _Timespec(ctypes.Structure):
    _fields_ = [('seconds', ctypes.c_long), ('nanoseconds', ctypes.c_long)]


_librt = ctypes.CDLL('librt.so.1', use_errno=True)
_clock_gettime = _librt.clock_gettime
_clock_gettime.argtypes = [ctypes.c_int, ctypes.POINTER(_Timespec)]
_CLOCK_MONOTONIC = 1
_now = _Timespec()
_now_pointer = ctypes.pointer(_now)


def clock():
    """A monotonic clock with nanosecond resolution (time.time has only
    microseconds)."""
    _clock_gettime(_CLOCK_MONOTONIC, _now_pointer)
    return _now.seconds + _now.nanoseconds * 1e-9


def picture(mode, train_log, test_log):
    if mode == 'native':
        import log.curvedeck as curvedeck
        function = curvedeck.show_logs
    else:
        import bare_calls
        function = bare_calls.run
    # Under callgrind (--collect-atstart=no), count the call alone.
    toggle = lambda: None  # noqa: E731
    if os.environ.get('CURVEDECK_BENCH_COLLECT'):
        import stubs
        toggle = stubs._build_stubcalls().toggle_collect
    toggle()
    started = clock()
    function(train_log, test_log)
    elapsed = clock() - started
    toggle()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print('%.6f %d' % (elapsed, peak))


def first_failure(mode):
    import stubs
    if mode == 'native':
        import log.curvedeck as module
    else:
        import reference as module
    stubs.install(module)
    function = module.get_train_data
    # The clock's own cost, taken off both figures.
    overhead = float('inf')
    for _ in range(20):
        start = clock()
        overhead = min(overhead, clock() - start)
    times = []
    for _ in range(2):
        start = clock()
        try:
            function()
        except TypeError:
            pass
        times.append(clock() - start - overhead)
    print('%.9f %.9f' % tuple(times))


def main(argv):
    if argv[0] == 'picture':
        picture(*argv[1:])
    elif argv[0] == 'first-failure':
        first_failure(*argv[1:])
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main(sys.argv[1:])
