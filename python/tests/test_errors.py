"""Hostile inputs through the Python entries: each raises its exception with a
message that names the fault, and the interpreter lives on."""

import numpy as np
import pytest
import scipy.sparse as sp

import boxdescent
from boxdescent import _core

X4 = np.array([[0.0, 1.0], [1.0, 0.0], [1.0, 1.0], [0.0, 0.0]])
Y4 = np.array([0.0, 1.0, 1.0, 0.0])
NAN = X4.copy()
NAN[2, 1] = np.nan
INF = X4.copy()
INF[0, 0] = np.inf


@pytest.mark.parametrize("estimator, X, y, error, match", [
    (boxdescent.SVC(), NAN, Y4, ValueError, "NaN"),
    (boxdescent.SVR(), INF, Y4, ValueError, "infinity"),
    (boxdescent.SVC(), X4, np.array([0.0, 1.0, np.nan, 0.0]), ValueError, "NaN"),
    (boxdescent.SVC(), X4[:, 0], Y4, ValueError, "2D array"),
    (boxdescent.SVC(), X4, Y4[:3], ValueError, "inconsistent numbers of samples"),
    (boxdescent.SVC(), np.empty((0, 2)), np.empty(0), ValueError, "0 sample"),
    (boxdescent.SVC(), X4, np.ones(4), ValueError, "one class"),
    (boxdescent.SVC(), X4, np.array(["a"] * 4), ValueError, "'a' \\(one class\\)"),
    (boxdescent.SVC(), X4, np.array([0.5, 1.5, 2.5, 0.5]), ValueError, "Unknown label type"),
    (boxdescent.SVC(), X4.astype(complex), Y4, ValueError, "[Cc]omplex"),
    (boxdescent.SVC(), np.array([["a", "b"]] * 4, dtype=object), Y4, ValueError, "could not convert"),
    (boxdescent.SVC(C=0), X4, Y4, ValueError, "C must be"),
    (boxdescent.SVC(C=np.nan), X4, Y4, ValueError, "C must be"),
    (boxdescent.SVC(kernel="cubic"), X4, Y4, ValueError, "kernel must be"),
    (boxdescent.SVC(gamma=-1), X4, Y4, ValueError, "gamma must be"),
    (boxdescent.SVC(gamma="wide"), X4, Y4, ValueError, "gamma must be"),
    (boxdescent.SVC(degree=-2, kernel="poly"), X4, Y4, ValueError, "degree must be"),
    (boxdescent.SVC(n_jobs=0), X4, Y4, ValueError, "n_jobs must be"),
    (boxdescent.SVC(max_iter=0), X4, Y4, ValueError, "max_iter must be"),
    (boxdescent.SVC(class_weight={0: -1.0}), X4, Y4, ValueError, "class weights"),
    (boxdescent.SVC(decision_function_shape="ovx"), X4, Y4, ValueError, "decision_function_shape"),
    (boxdescent.SVR(epsilon=-0.1), X4, Y4, ValueError, "epsilon must be"),
    (boxdescent.SVC(kernel="precomputed"), X4, Y4, ValueError, "square"),
])
def test_fit_refuses(estimator, X, y, error, match):
    with pytest.raises(error, match=match):
        estimator.fit(X, y)


def test_predict_refuses_what_the_fit_did_not_see():
    est = boxdescent.SVC().fit(X4, Y4)
    with pytest.raises(ValueError, match="3 features"):
        est.predict(np.zeros((2, 3)))
    with pytest.raises(ValueError, match="NaN"):
        est.predict(NAN)
    with pytest.raises(AttributeError, match="probability=False"):
        est.predict_proba(X4)
    pre = boxdescent.SVC(kernel="precomputed").fit(X4 @ X4.T, Y4)
    with pytest.raises(ValueError, match="expecting 4 features"):
        pre.predict(np.zeros((2, 3)))


# The compiled entry checks what it is given too, with its own messages.
@pytest.mark.parametrize("X, y, match", [
    (X4.astype(np.float32), Y4, "float64 values; its dtype is float32"),
    (np.asfortranarray(X4), Y4, "C-contiguous"),
    ([[0.0, 1.0]], Y4, "numpy array of float64; it is list"),
    (X4.reshape(2, 2, 2), Y4, "2 dimensions; its shape is \\(2, 2, 2\\)"),
    (NAN, Y4, "NaN or infinity"),
    (X4, Y4[:2], "y has 2 values for 4 samples"),
    (X4, np.array([0.0, 1.5, 1.0, 0.0]), "y:2:1: the label 1.5 is not a whole number"),
    (X4, np.zeros(4), "every sample has the label 0: a classifier needs at least two classes"),
    (X4, np.array([0.0, 3e9, 1.0, 0.0]), "out of range"),
    (sp.csr_matrix((np.ones(2), np.array([1, 0]), np.array([0, 2, 2, 2, 2])), shape=(4, 2)), Y4, "must increase"),
    (sp.csr_matrix((np.ones(1), np.array([5]), np.array([0, 1, 1, 1, 1])), shape=(4, 2)), Y4, "must increase within"),
])
def test_core_refuses(X, y, match):
    with pytest.raises(ValueError, match=match):
        _core.train_classifier(X, y, type="c_svc", nu=0.5, kernel="rbf", gamma=1.0, degree=3, coef0=0.0, C=1.0, weights=[], tol=1e-3,
                               max_iter=-1, cache_size=10, shrinking=True, probability=False, n_jobs=1)


def test_files_refuse(tmp_path):
    with pytest.raises(FileNotFoundError, match="missing"):
        boxdescent.load_svmlight_file(tmp_path / "missing")
    bad = tmp_path / "bad"
    bad.write_text("1 1:0.5 3:1\n-1 2:x\n")
    with pytest.raises(ValueError, match="bad:2:"):
        boxdescent.load_svmlight_file(bad)
    bad.write_text("svm_type c_svc\nkernel_type rbf\nSV\n")
    with pytest.raises(ValueError, match="bad"):
        boxdescent.load_model(bad)
    est = boxdescent.SVC().fit(X4, Y4)
    with pytest.raises(OSError, match="cannot write"):
        est.save_model(tmp_path / "no" / "such" / "folder" / "model")
    with pytest.raises(OSError, match="cannot write"):
        boxdescent.dump_svmlight_file(X4, Y4, tmp_path / "no" / "data")
