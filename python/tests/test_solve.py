"""boxdescent.solve: every form of the Hessian, the same point for every thread count,
and its refusals."""

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.metrics.pairwise import rbf_kernel

import boxdescent


@pytest.fixture(scope="module")
def problem():
    rng = np.random.default_rng(5)
    X = rng.normal(size=(300, 4))
    y = np.where(rng.random(300) < 0.5, -1.0, 1.0)
    return X, y


def test_every_form_solves_the_same_problem(problem):
    X, y = problem
    Q = (y[:, None] * y[None, :]) * rbf_kernel(X, gamma=0.5)
    Q = (Q + Q.T) / 2
    c, lb, ub = -np.ones(300), 0.0, 2.0
    dense, info = boxdescent.solve(Q, c, lb, ub, tol=1e-8)
    assert info["status"] == "converged"
    kernel, _ = boxdescent.solve(boxdescent.KernelHessian(X, gamma=0.5, y=y), c, lb, ub, tol=1e-8)
    np.testing.assert_allclose(kernel, dense, atol=1e-5)
    Qs = sp.csc_matrix(np.where(np.abs(Q) > 0.05, Q, 0.0))
    sparse, _ = boxdescent.solve(Qs, c, lb, ub, tol=1e-8)
    from_dense, _ = boxdescent.solve(Qs.toarray(), c, lb, ub, tol=1e-8)
    np.testing.assert_allclose(sparse, from_dense, atol=1e-6)
    Z = X[:, :2]
    factored, finfo = boxdescent.solve(boxdescent.FactoredHessian(Z, y=y, diag=np.full(300, 0.5)), c, lb, ub, tol=1e-8)
    linear, _ = boxdescent.solve((y[:, None] * y[None, :]) * (Z @ Z.T) + 0.5 * np.eye(300), c, lb, ub, tol=1e-8)
    np.testing.assert_allclose(factored, linear, atol=1e-5)
    assert finfo["kernel_evaluations"] == 0


def test_same_bits_for_every_thread_count_and_cache(problem):
    X, y = problem
    H = boxdescent.KernelHessian(X, gamma=0.5, y=y)
    base, info = boxdescent.solve(H, -np.ones(300), 0.0, 1.0, n_jobs=1, cache_size=100)
    for n_jobs, cache in [(4, 100), (2, 0.01)]:
        other, other_info = boxdescent.solve(H, -np.ones(300), 0.0, 1.0, n_jobs=n_jobs, cache_size=cache)
        assert np.array_equal(other, base)
        assert other_info["iterations"] == info["iterations"]


@pytest.mark.parametrize("Q, c, lb, ub, match", [
    (np.array([[1.0, 2.0], [0.0, 1.0]]), np.zeros(2), 0.0, 1.0, r"symmetric; Q\[1, 0\] differs"),
    (sp.csc_matrix(np.array([[1.0, 2.0], [0.0, 1.0]])), np.zeros(2), 0.0, 1.0, "symmetric"),
    (np.eye(3), np.zeros(2), 0.0, 1.0, "must be 2 x 2"),
    (np.eye(2), np.zeros(2), np.array([0.0, 2.0]), np.array([1.0, 1.0]), "lb <= ub"),
    (np.eye(2), np.zeros(2), np.zeros(3), np.ones(2), "same length"),
    (np.eye(2), np.array([0.0, np.nan]), 0.0, 1.0, "c holds NaN"),
    (np.array([[1.0, np.inf], [np.inf, 1.0]]), np.zeros(2), 0.0, 1.0, "Q holds NaN or infinity"),
    (np.eye(2), np.zeros(2), np.inf, np.inf, "lb < inf"),
    (boxdescent.KernelHessian(np.ones((3, 2))), np.zeros(2), 0.0, 1.0, "number the length of c"),
    (boxdescent.KernelHessian(np.ones((2, 2)), gamma=-1.0), np.zeros(2), 0.0, 1.0, "gamma < 0"),
    (boxdescent.FactoredHessian(np.ones((2, 2)), diag=np.array([1.0, -1.0])), np.zeros(2), 0.0, 1.0, "diag"),
])
def test_refusals(Q, c, lb, ub, match):
    with pytest.raises(ValueError, match=match):
        boxdescent.solve(Q, c, lb, ub)


def test_start_is_clipped_and_said_so():
    a, info = boxdescent.solve(np.eye(2), np.array([-1.0, 1.0]), -0.5, 0.5, x0=np.array([3.0, 0.0]))
    assert info["clipped_start"]
    assert np.array_equal(a, [0.5, -0.5])
