"""LIBSVM's data and model files through the command line's own reader and writer."""

import os

import numpy as np
import scipy.sparse as sp

from . import _core
from ._arrays import float_rows


class _LoadedModel:
    """A model read from a LIBSVM model file (boxdescent-train's or svm-train's)."""

    def __init__(self, model):
        self._model = model

    @property
    def kernel(self):
        return self._model.kernel

    @property
    def regression(self):
        return self._model.regression

    @property
    def labels(self):
        """The classes in the file's order (empty for a regression)."""
        return self._model.labels

    def decision_values(self, X, n_jobs=1):
        """Each point's values, one per pair of classes in the file's order (a regression: its value)."""
        return self._model.decision_values(float_rows(X), n_jobs=n_jobs)

    def predict(self, X, n_jobs=1):
        """Labels (a classifier) or values (a regression), as svm-predict gives them."""
        if self._model.regression:
            return self.decision_values(X, n_jobs)[:, 0]
        return self._model.predict(float_rows(X), n_jobs=n_jobs)

    def predict_proba(self, X, n_jobs=1):
        """Class probabilities, columns in labels' order (a model trained with probabilities)."""
        return self._model.predict_probability(float_rows(X), n_jobs=n_jobs)[1]

    def save(self, path):
        self._model.save(os.fspath(path))


def _readable(path):
    """The path, once it is known to open: a missing or unreadable file raises the OSError
    Python names it by; what the file holds is the reader's to judge."""
    path = os.fspath(path)
    with open(path, "rb"):
        pass
    return path


def load_model(path):
    """Reads a LIBSVM model file; the result predicts as svm-predict does."""
    return _LoadedModel(_core.load_model(_readable(path)))


def load_svmlight_file(path, n_features=None, precomputed=False):
    """Reads a LIBSVM data file as (X, y), X a CSR matrix of float64 (features from column 0,
    as scikit-learn's reader numbers them from index 1), y the labels. n_features widens X
    beyond the largest index present. precomputed: rows "label 0:serial 1:K(x, x_1) ...",
    returned dense, column 0 the serial number."""
    labels, indptr, indices, values, max_index = _core.read_data(_readable(path), precomputed)
    width = max_index + 1 if precomputed else max_index
    if n_features is not None:
        if n_features < width:
            raise ValueError("n_features=%d, but the file holds index %d" % (n_features, max_index))
        width = n_features
    X = sp.csr_matrix((values, indices, indptr), shape=(len(labels), width))
    if precomputed:
        X = X.toarray()
    return X, labels


def dump_svmlight_file(X, y, path):
    """Writes X (dense or sparse) and y in LIBSVM's data format: every stored nonzero
    (a dense row's zeros left out) with numbers that read back to the same bits."""
    _core.write_data(os.fspath(path), float_rows(X), np.ascontiguousarray(y, dtype=np.float64))
