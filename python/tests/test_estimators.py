"""The estimators against scikit-learn's contract and against the model they expose."""

import pickle

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn import svm as sk
from sklearn.metrics.pairwise import pairwise_kernels
from sklearn.utils.estimator_checks import parametrize_with_checks

import boxdescent
from conftest import shuffled_labels


@parametrize_with_checks([boxdescent.SVC(), boxdescent.SVC(probability=True), boxdescent.NuSVC(), boxdescent.SVR(),
                          boxdescent.NuSVR(), boxdescent.OneClassSVM()])
def test_scikit_learn_contract(estimator, check):
    check(estimator)


def kernel_params(est):
    p = {"gamma": est._gamma} if est.kernel != "linear" else {}
    if est.kernel in ("poly", "sigmoid"):
        p["coef0"] = est.coef0
    if est.kernel == "poly":
        p["degree"] = est.degree
    return p


@pytest.mark.parametrize("kernel", ["linear", "poly", "rbf", "sigmoid"])
@pytest.mark.parametrize("classes", [2, 3])
def test_decision_function_is_the_exposed_model(iris, kernel, classes):
    # decision = dual_coef_ K(support_vectors_, x) + intercept_ in scikit-learn's
    # layout, with classes that first appear out of sorted order, which the
    # library keeps and the attributes must sort.
    X, y = iris
    keep = y < classes
    X, y = X[keep], shuffled_labels(y[keep])
    est = boxdescent.SVC(kernel=kernel, C=0.5, decision_function_shape="ovo").fit(X, y)
    assert list(est.classes_) == sorted(set(y))
    assert np.array_equal(est.support_vectors_, X[est.support_])
    assert est.n_support_.sum() == len(est.support_)
    # Support vectors grouped by class in classes_'s order.
    grouped = np.repeat(est.classes_, est.n_support_)
    assert np.array_equal(y[est.support_], grouped)
    K = pairwise_kernels(est.support_vectors_, X, metric=kernel, **kernel_params(est))
    starts = np.concatenate(([0], np.cumsum(est.n_support_)))
    expected = []
    q = 0
    for i in range(classes):
        for j in range(i + 1, classes):
            # scikit-learn's layout: class i's vectors in row j - 1, class j's in row i.
            si, sj = slice(starts[i], starts[i + 1]), slice(starts[j], starts[j + 1])
            f = est.dual_coef_[j - 1, si] @ K[si] + est.dual_coef_[i, sj] @ K[sj] + est.intercept_[q]
            expected.append(f)
            q += 1
    expected = np.array(expected).T
    dec = est.decision_function(X)
    if classes == 2:
        expected = expected[:, 0]
        # Positive values are classes_[1]'s.
        assert np.array_equal(est.predict(X), est.classes_[(dec > 0).astype(int)])
    np.testing.assert_allclose(dec, expected, rtol=1e-9, atol=1e-9)


def test_labels_match_the_command_lines_predictions(iris, tmp_path, tool):
    X, y = iris
    y = shuffled_labels(y)
    est = boxdescent.SVC(gamma=0.3, C=2).fit(X, y)
    est.save_model(tmp_path / "model")
    boxdescent.dump_svmlight_file(X, y, tmp_path / "data")
    import subprocess
    subprocess.run([tool("boxdescent-predict"), str(tmp_path / "data"), str(tmp_path / "model"),
                    str(tmp_path / "out")], check=True, capture_output=True)
    cli = np.loadtxt(tmp_path / "out")
    assert np.array_equal(est.predict(X), cli)


@pytest.mark.parametrize("make", [
    lambda X, y: boxdescent.SVC(kernel="rbf", gamma=0.2, C=3, probability=True, class_weight="balanced"),
    lambda X, y: boxdescent.SVR(kernel="poly", gamma=0.1, C=2, epsilon=0.05),
])
def test_same_bits_for_every_thread_count_and_input_form(iris, make):
    X, y = iris
    base = make(X, y).set_params(n_jobs=1).fit(X, y)
    out = base.decision_function(X) if hasattr(base, "decision_function") else base.predict(X)
    for n_jobs, form in [(3, np.asarray), (8, sp.csr_matrix), (2, sp.csc_matrix)]:
        other = make(X, y).set_params(n_jobs=n_jobs).fit(form(X), y)
        assert np.array_equal(other.dual_coef_, base.dual_coef_)
        assert np.array_equal(other.support_, base.support_)
        got = other.decision_function(X) if hasattr(other, "decision_function") else other.predict(X)
        assert np.array_equal(got, out)
    if hasattr(base, "predict_proba"):
        assert np.array_equal(base.predict_proba(X), make(X, y).set_params(n_jobs=4).fit(X, y).predict_proba(X))


def test_pickle_keeps_every_bit(iris):
    X, y = iris
    for est in [boxdescent.SVC(probability=True).fit(X, y), boxdescent.SVR().fit(X, X[:, 0])]:
        again = pickle.loads(pickle.dumps(est))
        assert np.array_equal(again.predict(X), est.predict(X))
        assert np.array_equal(again.dual_coef_, est.dual_coef_)
        if hasattr(est, "predict_proba"):
            assert np.array_equal(again.predict_proba(X), est.predict_proba(X))


def test_precomputed_and_callable_kernels_give_the_kernels_model(iris):
    X, y = iris
    K = pairwise_kernels(X, metric="rbf", gamma=0.5)
    pre = boxdescent.SVC(kernel="precomputed").fit(K, y)
    call = boxdescent.SVC(kernel=lambda A, B: pairwise_kernels(A, B, metric="rbf", gamma=0.5)).fit(X, y)
    assert np.array_equal(pre.support_, call.support_)
    assert np.array_equal(pre.dual_coef_, call.dual_coef_)
    assert np.array_equal(pre.predict(K), call.predict(X))
    assert pre.support_vectors_.shape == (0, 0)
    # Kernel values of another summation order take the solver down another
    # path; solved tightly, both reach the one optimum (the rbf kernel's Q is
    # positive definite).
    tight = boxdescent.SVC(kernel="precomputed", tol=1e-9).fit(K, y)
    rbf = boxdescent.SVC(gamma=0.5, tol=1e-9).fit(X, y)
    assert np.array_equal(tight.support_, rbf.support_)
    np.testing.assert_allclose(tight.dual_coef_, rbf.dual_coef_, rtol=0, atol=1e-7)
    np.testing.assert_allclose(tight.intercept_, rbf.intercept_, rtol=0, atol=1e-7)


@pytest.mark.parametrize("ours, theirs, least", [
    (boxdescent.SVC(kernel="linear"), sk.SVC(kernel="linear"), 0.97),
    (boxdescent.SVC(kernel="poly"), sk.SVC(kernel="poly"), 0.97),
    (boxdescent.SVC(kernel="rbf"), sk.SVC(kernel="rbf"), 0.97),
    (boxdescent.SVC(kernel="sigmoid", gamma=0.01), sk.SVC(kernel="sigmoid", gamma=0.01), 0.97),
    (boxdescent.NuSVC(nu=0.3), sk.NuSVC(nu=0.3), 0.97),
    (boxdescent.OneClassSVM(nu=0.2), sk.OneClassSVM(nu=0.2), 0.97),
])
def test_labels_agree_with_scikit_learn(cancer, ours, theirs, least):
    X, y = cancer
    train, test = slice(0, 400), slice(400, None)
    a = ours.fit(X[train], y[train]).predict(X[test])
    b = theirs.fit(X[train], y[train]).predict(X[test])
    assert np.mean(a == b) >= least
    np.testing.assert_allclose(ours.intercept_, theirs.intercept_, rtol=0.05, atol=0.05)


def test_regression_fits_the_level(iris):
    X, _ = iris
    target = 100.0 + X[:, 0] - 2 * X[:, 1]
    est = boxdescent.SVR(kernel="linear", C=10).fit(X, target)
    assert est.score(X, target) > 0.99
    # The offset carries the level: scikit-learn's (LIBSVM's) intercept, to
    # the solvers' tolerance, which is not the targets' mean.
    theirs = sk.SVR(kernel="linear", C=10).fit(X, target)
    assert est.intercept_[0] == pytest.approx(theirs.intercept_[0], abs=1e-3)
