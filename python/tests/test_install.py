"""pip install --no-build-isolation of the package folder, without the network, and
the installed package imported from elsewhere."""

import os
import pathlib
import subprocess
import sys

import pytest

PACKAGE = pathlib.Path(__file__).resolve().parent.parent


def test_pip_install_then_import(tmp_path):
    build = os.environ.get("BOXDESCENT_PIP_BUILD")
    if not build:
        pytest.skip("BOXDESCENT_PIP_BUILD (a folder for the install's build) not set")
    env = dict(os.environ, BOXDESCENT_BUILD_DIR=build, CMAKE_BUILD_PARALLEL_LEVEL="4", PIP_NO_INDEX="1")
    env.pop("PYTHONPATH", None)
    target = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
                    "--disable-pip-version-check", "-q", "--target", str(target), str(PACKAGE)],
                   check=True, env=env, cwd=tmp_path)
    env["PYTHONPATH"] = str(target)
    out = subprocess.run([sys.executable, "-c", "import boxdescent; "
                          "print(boxdescent.__file__); "
                          "print(boxdescent.SVC().fit([[0, 1], [1, 0], [1, 1], [0, 0]], [0, 1, 1, 0]).n_support_)"],
                         check=True, env=env, cwd=tmp_path, capture_output=True, text=True).stdout.splitlines()
    assert pathlib.Path(out[0]).is_relative_to(target)
    assert out[1] == "[2 2]"
