"""One glue case of the benchmark in a loop, for callgrind:

    valgrind --tool=callgrind --collect-atstart=no \\
        .envs/X.Y/bin/python bench/profile_glue.py native|interpreted|empty CASE [CALLS]

Only the loop is counted (stubcalls.toggle_collect). CASE is one of the
names below; `empty` runs the loop with nothing in it. The instruction
count of a case per call is (total - empty total) / CALLS.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
os.environ['MPLBACKEND'] = 'Agg'

import stubs  # noqa: E402

CASES = {
    'train-positional': ('get_train_data', lambda f: f(stubs.TRAIN_LOG, 10)),
    'train-keywords': ('get_train_data', lambda f: f(log_file=stubs.TRAIN_LOG, scale=10)),
    'test-positional': ('get_test_data', lambda f: f(stubs.TEST_LOG, 10)),
    'show-two-panels': ('show_logs', lambda f: f(stubs.TRAIN_LOG, stubs.TEST_LOG)),
    'show-one-panel': ('show_logs', lambda f: f(stubs.TRAIN_LOG, stubs.NO_TEST_LOG)),
    'binding-error': ('get_train_data', None),
}


def main(mode, case, calls=20000):
    calls = int(calls)
    function_name, _ = CASES[case]
    if mode == 'native':
        import log.curvedeck as module
    else:
        import reference as module
    stubs.install(module)
    function = getattr(module, function_name)
    toggle = stubs._build_stubcalls().toggle_collect
    train, test, none = stubs.TRAIN_LOG, stubs.TEST_LOG, stubs.NO_TEST_LOG
    loops = {
        'train-positional': 'for _ in range(calls): function(train, 10)',
        'train-keywords': 'for _ in range(calls): function(log_file=train, scale=10)',
        'test-positional': 'for _ in range(calls): function(test, 10)',
        'show-two-panels': 'for _ in range(calls): function(train, test)',
        'show-one-panel': 'for _ in range(calls): function(train, none)',
        'binding-error': ('for _ in range(calls):\n'
                          '    try:\n        function()\n    except TypeError:\n        pass'),
    }
    source = loops[case] if mode != 'empty' else 'for _ in range(calls): pass'
    code = compile(source, '<loop>', 'exec')
    scope = dict(function=function, train=train, test=test, none=none, calls=100)
    exec(code, scope)  # warm up: the entry cache, the interpreter's caches
    scope['calls'] = calls
    toggle()
    exec(code, scope)
    toggle()


if __name__ == '__main__':
    main(*sys.argv[1:])
