"""Builds the extension log.curvedeck from the C++ sources in src/.

Environment settings for special builds:
  CURVEDECK_BUILT_FOR=2.6   build as if for another interpreter version
  CURVEDECK_SANITIZE=1      AddressSanitizer and UndefinedBehaviorSanitizer
"""
import glob
import os

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

# Every extension gets these; each Extension below adds its language standard.
GCC_FLAGS = ['-Wall', '-Wextra', '-Werror', '-fvisibility=hidden', '-fno-exceptions',
             '-fno-rtti', '-UNDEBUG']
# No C++ exceptions in either build: /EHs-c- turns them off, and the
# standard library is told so, as -fno-exceptions does for g++.
MSVC_FLAGS = ['/W4', '/WX', '/EHs-c-', '/D_HAS_EXCEPTIONS=0']
SANITIZE_FLAGS = ['-fsanitize=address,undefined', '-fno-sanitize-recover=undefined',
                  '-fno-omit-frame-pointer', '-O1', '-g']


def version_macros():
    built_for = os.environ.get('CURVEDECK_BUILT_FOR')
    if not built_for:
        return []
    major, minor = built_for.split('.')[:2]
    return [('CURVEDECK_BUILT_FOR_MAJOR', major), ('CURVEDECK_BUILT_FOR_MINOR', minor)]


class BuildExt(build_ext):
    """Chooses the warning and language flags by compiler."""

    def build_extensions(self):
        msvc = self.compiler.compiler_type == 'msvc'
        if msvc:
            compile_flags, link_flags = list(MSVC_FLAGS), []
        else:
            # The interpreter's own C flags include ones that mean nothing
            # to a C++ compiler, which -Werror would then reject.
            for flag in ('-Wstrict-prototypes',):
                while flag in self.compiler.compiler_so:
                    self.compiler.compiler_so.remove(flag)
            compile_flags, link_flags = list(GCC_FLAGS), []
            if os.environ.get('CURVEDECK_SANITIZE'):
                compile_flags += SANITIZE_FLAGS
                link_flags += ['-fsanitize=address,undefined']
        for extension in self.extensions:
            own_flags = extension.extra_compile_args
            if msvc:
                # MSVC takes /std:c++17 or its default; the g++ spelling goes.
                own_flags = ['/std:c++17' if flag == '-std=c++17' else flag
                             for flag in own_flags if flag != '-std=c++11']
            extension.extra_compile_args = compile_flags + own_flags
            extension.extra_link_args = link_flags + extension.extra_link_args
        build_ext.build_extensions(self)


setup(
    name='curvedeck',
    version='1.0.0',
    description='Loss and accuracy curves of a training run, from its CSV logs',
    packages=['log', 'log.cli', 'log.curves', 'log.drawing', 'log.reader'],
    python_requires='>=2.7, !=3.0.*, !=3.1.*, !=3.2.*, !=3.3.*, !=3.4.*, !=3.5.*, !=3.6.*, !=3.7.*',
    # What the module drives at run time. On 2.7 the last lines that run
    # there; on Python 3 at least the releases the suite runs with on 3.8
    # (each newer interpreter gets newer ones). The exact pins of the
    # project's environments are in requirements.txt.
    install_requires=[
        'numpy>=1.16.6,<1.17; python_version < "3"',
        'pandas>=0.24.2,<0.25; python_version < "3"',
        'matplotlib>=2.2.5,<2.3; python_version < "3"',
        'Pillow>=6.2.2,<7; python_version < "3"',
        'numpy>=1.24.4; python_version >= "3"',
        'pandas>=2.0.3; python_version >= "3"',
        'matplotlib>=3.7.5; python_version >= "3"',
        'Pillow>=10.4.0; python_version >= "3"',
    ],
    entry_points={'console_scripts': ['curvedeck = log.cli:main']},
    ext_modules=[
        Extension(
            'log.curvedeck',
            sources=sorted(glob.glob('src/shell/*.cpp') + glob.glob('src/plotting/*.cpp')),
            depends=sorted(glob.glob('src/common/*.hpp') + glob.glob('src/shell/*.hpp') +
                           glob.glob('src/plotting/*.hpp')),
            include_dirs=['src'],
            define_macros=version_macros(),
            extra_compile_args=['-std=c++11'],
            language='c++',
        ),
        Extension(
            'log.runlog',
            sources=sorted(glob.glob('src/runlog/*.cpp')),
            depends=sorted(glob.glob('src/common/*.hpp') + glob.glob('src/runlog/*.hpp')),
            include_dirs=['src'],
            extra_compile_args=['-std=c++17'],
            language='c++',
        ),
    ],
    cmdclass={'build_ext': BuildExt},
    zip_safe=False,
)
