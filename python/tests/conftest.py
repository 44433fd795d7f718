"""Shared data for the package's tests: small, fixed sets that show the faults."""

import os
import shutil

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_iris
from sklearn.preprocessing import StandardScaler


@pytest.fixture(scope="session")
def cancer():
    X, y = load_breast_cancer(return_X_y=True)
    return StandardScaler().fit_transform(X), y


@pytest.fixture(scope="session")
def iris():
    X, y = load_iris(return_X_y=True)
    return StandardScaler().fit_transform(X), y


@pytest.fixture(scope="session")
def tool():
    """The path of a command-line tool of this build (BOXDESCENT_TOOLS: their folder)."""
    folder = os.environ.get("BOXDESCENT_TOOLS")

    def path(name):
        found = shutil.which(name, path=folder) if folder else None
        if found is None:
            pytest.skip("%s not found: set BOXDESCENT_TOOLS to the folder of the command lines" % name)
        return found
    return path


def shuffled_labels(y, seed=3):
    """y's classes renamed so that they first appear out of sorted order (the library
    keeps classes in order of first appearance, scikit-learn sorts them)."""
    classes = np.unique(y)
    rename = dict(zip(classes, np.random.default_rng(seed).permutation(len(classes)) * 7 - 5))
    out = np.array([rename[v] for v in y])
    assert list(dict.fromkeys(out)) != sorted(set(out))
    return out
