"""Builds the two extensions from the C++ sources in src/: log.curvedeck
(src/shell, src/plotting) and the run-log reader log.runlog (src/runlog),
both with src/common.

Environment settings for special builds:
  CURVEDECK_STRICT=1        warnings are errors (make and CI build so)
  CURVEDECK_BUILT_FOR=2.6   build as if for another interpreter version
  CURVEDECK_SANITIZE=1      AddressSanitizer and UndefinedBehaviorSanitizer
"""
import glob
import os
import re

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

# The extensions build with g++ or clang on Linux (log.runlog needs pthread barriers and memrchr).
# Every extension gets these; each Extension below adds its language standard.
GCC_FLAGS = ['-Wall', '-Wextra', '-fvisibility=hidden', '-fno-exceptions', '-fno-rtti', '-UNDEBUG']
# A user's build with a newer compiler must not fail on a warning that
# compiler adds; the project's own builds make every warning an error.
STRICT_FLAGS = ['-Werror']
SANITIZE_FLAGS = ['-fsanitize=address,undefined', '-fno-sanitize-recover=undefined',
                  '-fno-omit-frame-pointer', '-O1', '-g']


def package_version():
    """The version the package says it is (log.__version__), read without
    importing it."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'log', '__init__.py')) as init:
        return re.search(r"^__version__ = '([^']+)'", init.read(), re.M).group(1)


def version_macros():
    built_for = os.environ.get('CURVEDECK_BUILT_FOR')
    if not built_for:
        return []
    major, minor = built_for.split('.')[:2]
    return [('CURVEDECK_BUILT_FOR_MAJOR', major), ('CURVEDECK_BUILT_FOR_MINOR', minor)]


class BuildExt(build_ext):
    """Adds the warning, strictness and sanitizer flags."""

    def build_extensions(self):
        # The interpreter's own C flags include ones that mean nothing to a
        # C++ compiler, which warns about them.
        for flag in ('-Wstrict-prototypes',):
            while flag in self.compiler.compiler_so:
                self.compiler.compiler_so.remove(flag)
        compile_flags, link_flags = list(GCC_FLAGS), []
        if os.environ.get('CURVEDECK_STRICT'):
            compile_flags += STRICT_FLAGS
        if os.environ.get('CURVEDECK_SANITIZE'):
            compile_flags += SANITIZE_FLAGS
            link_flags += ['-fsanitize=address,undefined']
        for extension in self.extensions:
            extension.extra_compile_args = compile_flags + extension.extra_compile_args
            extension.extra_link_args = link_flags + extension.extra_link_args
        build_ext.build_extensions(self)


setup(
    name='curvedeck',
    version=package_version(),
    description='Learning curves of training runs, from their console and CSV logs',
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
    # Logs in object storage or on other machines, given as URLs (Python 3):
    # fsspec and its S3 file system; other schemes take fsspec's own
    # packages (gcsfs, adlfs, ...).
    # plot --out X.html, the interactive report (Python 3): plotly, whose
    # script the page inlines. An extra rather than a requirement: the
    # images, the summary and the reader never need it, and its script
    # alone is some megabytes.
    extras_require={'remote': ['fsspec>=2024.10.0; python_version >= "3"',
                               's3fs>=2024.10.0; python_version >= "3"'],
                    'report': ['plotly>=6.0; python_version >= "3"'],
                    # serve, the live page (Python 3): the report's plotly and
                    # aiohttp, an asyncio server, whose streamed responses
                    # carry the pushed updates.
                    'serve': ['plotly>=6.0; python_version >= "3"',
                              'aiohttp>=3.10; python_version >= "3"']},
    # The report's page script, read at run time.
    package_data={'log.drawing': ['report_page.js']},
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
