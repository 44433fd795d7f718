"""The whole-problem solver: minimise 0.5 a'Qa + c'a subject to lb <= a <= ub."""

import numpy as np
import scipy.sparse as sp

from . import _core
from ._arrays import float_rows


class KernelHessian:
    """Q_ij = (y_i y_j) k(x_i, x_j) + diag_i [i == j], never formed: columns are
    computed from the samples X (rows; dense or CSR) as the solver asks for them."""

    def __init__(self, X, kernel="rbf", gamma=None, degree=3, coef0=0.0, y=None, diag=None):
        self.X, self.kernel, self.gamma, self.degree, self.coef0, self.y, self.diag = (
            X, kernel, gamma, degree, coef0, y, diag)


class FactoredHessian:
    """Q = D Z'Z D + diag(d), D = diag(y), Z's columns the samples (given as the rows of Z):
    solved by dual coordinate descent through w = Z D a, no element of Q formed."""

    def __init__(self, Z, y=None, diag=None):
        self.Z, self.y, self.diag = Z, y, diag


def _vector(v, name, n=None):
    if v is None:
        return None
    v = np.asarray(v, dtype=np.float64)
    if v.ndim == 0 and n is not None:
        return np.full(n, float(v))
    return np.ascontiguousarray(v)


def solve(Q, c, lb, ub, x0=None, *, tol=1e-3, max_iter=-1, max_seconds=-1.0, cache_size=100.0, n_jobs=1,
          shrinking=True, working_set=2):
    """Minimises 0.5 a'Qa + c'a subject to lb <= a <= ub.

    Q: a symmetric positive semidefinite matrix, dense (numpy) or scipy.sparse, or a
    KernelHessian or FactoredHessian. lb and ub may be scalars or hold infinities.
    x0: the start (clipped into the box; default zero). Returns (a, info): the point
    reached and a dict of the solve (status, iterations, seconds, objective,
    max_violation, kernel_evaluations, cache_hit_rate, clipped_start). The bits of a
    do not depend on n_jobs or cache_size. Ctrl-C stops the solve (KeyboardInterrupt).
    """
    c = _vector(c, "c")
    n = c.size if c.ndim == 1 else None
    lb, ub = _vector(lb, "lb", n), _vector(ub, "ub", n)
    form, samples, labels, shift, kernel, gamma, degree, coef0 = "dense", None, None, None, "rbf", 1.0, 3, 0.0
    if isinstance(Q, KernelHessian):
        form, samples, labels, shift = "kernel", float_rows(Q.X), _vector(Q.y, "y", n), _vector(Q.diag, "diag", n)
        kernel, degree, coef0 = Q.kernel, int(Q.degree), float(Q.coef0)
        gamma = float(Q.gamma) if Q.gamma is not None else _core.default_gamma(float(samples.shape[1]))
        Q = None
    elif isinstance(Q, FactoredHessian):
        form, samples, labels, shift = "factored", float_rows(Q.Z), _vector(Q.y, "y", n), _vector(Q.diag, "diag", n)
        Q = None
    elif sp.issparse(Q):
        form = "sparse"
        Q = sp.csc_matrix(Q, dtype=np.float64)
        Q.sum_duplicates()
    else:
        Q = np.ascontiguousarray(Q, dtype=np.float64)
    info = _core.solve(Q, c, lb, ub, _vector(x0, "x0"), tol=float(tol), max_iter=int(max_iter),
                       max_seconds=float(max_seconds), cache_size=float(cache_size), n_jobs=int(n_jobs),
                       shrinking=bool(shrinking), working_set=int(working_set), form=form, samples=samples,
                       labels=labels, shift=shift, kernel=kernel, gamma=gamma, degree=degree, coef0=coef0)
    return info.pop("x"), info
