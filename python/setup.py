"""Builds boxdescent._core with the project's own CMake build (BOXDESCENT_PYTHON_ONLY:
the SVM library, the solver and the core, nothing else), for the interpreter that runs
pip. The sources are the tree this folder sits in: pip builds in place."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent


class cmake_build(build_ext):
    def build_extension(self, ext):
        # BOXDESCENT_BUILD_DIR: where CMake builds (default: setuptools' build folder).
        build = pathlib.Path(os.environ.get("BOXDESCENT_BUILD_DIR") or pathlib.Path(self.build_temp) / "cmake").resolve()
        build.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cmake", "-Wno-dev", "-S", str(HERE.parent), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DBOXDESCENT_PYTHON_ONLY=ON", "-DBOXDESCENT_TESTS=OFF",
                        "-DPython_EXECUTABLE=" + sys.executable], check=True, stdout=subprocess.DEVNULL)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
        subprocess.run(["cmake", "--build", str(build), "--target", "boxdescent_python_core", "-j", jobs], check=True)
        built = next((build / "python" / "boxdescent").glob("_core*"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("boxdescent._core", sources=[])], cmdclass={"build_ext": cmake_build})
