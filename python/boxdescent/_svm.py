"""scikit-learn estimators over the compiled SVM library.

The library trains and predicts (boxdescent._core); this module checks
parameters by scikit-learn's rules, converts inputs to the layouts the
library borrows, and lays the library's model out under scikit-learn's
attribute names and class order.
"""

import numbers
import warnings

import numpy as np
import scipy.sparse as sp
from sklearn.base import BaseEstimator, ClassifierMixin, OutlierMixin, RegressorMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils import compute_class_weight
from sklearn.utils.metaestimators import available_if
from sklearn.utils.multiclass import _ovr_decision_function, check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _core

_KERNELS = ("linear", "poly", "rbf", "sigmoid", "precomputed")
_INT32 = np.iinfo(np.int32)


def _canonical_csr(X):
    """CSR with sorted, unique column indices, copied only when it is not."""
    if not X.has_canonical_format:
        X = X.copy()
        X.sum_duplicates()
    return X


class _LibrarySVM(BaseEstimator):
    """What SVC and SVR share: the kernel's parameters, the inputs' checks."""

    def _check_common(self):
        if not (callable(self.kernel) or self.kernel in _KERNELS):
            raise ValueError("kernel must be one of %s or a callable; got %r" % (", ".join(map(repr, _KERNELS)), self.kernel))
        if isinstance(self.gamma, str):
            if self.gamma not in ("scale", "auto"):
                raise ValueError("gamma must be 'scale', 'auto' or a number >= 0; got %r" % self.gamma)
        elif not isinstance(self.gamma, numbers.Real) or not self.gamma >= 0:
            raise ValueError("gamma must be 'scale', 'auto' or a number >= 0; got %r" % (self.gamma,))
        if not isinstance(self.degree, numbers.Integral) or self.degree < 0:
            raise ValueError("degree must be a whole number >= 0; got %r" % (self.degree,))
        if not isinstance(self.max_iter, numbers.Integral) or self.max_iter == 0 or self.max_iter < -1:
            raise ValueError("max_iter must be -1 (no limit) or a whole number >= 1; got %r" % (self.max_iter,))
        if not isinstance(self.n_jobs, numbers.Integral) or self.n_jobs < 1:
            raise ValueError("n_jobs must be a whole number >= 1; got %r" % (self.n_jobs,))
        for name in ("C", "tol", "cache_size"):
            value = getattr(self, name, 1.0)
            if not isinstance(value, numbers.Real) or not value > 0 and not (name == "cache_size" and value == 0):
                raise ValueError("%s must be a number > 0; got %r" % (name, value))
        nu = getattr(self, "nu", 0.5)
        if not isinstance(nu, numbers.Real) or not 0 < nu <= 1:
            raise ValueError("nu must be a number in (0, 1]; got %r" % (nu,))

    def _library_kernel(self):
        return "precomputed" if callable(self.kernel) else self.kernel

    def _fit_samples(self, X):
        """X as the library takes it (a callable kernel: its matrix), and gamma."""
        self._sparse = sp.issparse(X)
        if callable(self.kernel):
            self._fit_X = X
            X = np.ascontiguousarray(self.kernel(X, X), dtype=np.float64)
        if self.kernel == "precomputed" or callable(self.kernel):
            if X.shape[0] != X.shape[1]:
                raise ValueError("a precomputed kernel matrix must be square (samples x samples); its shape is %r"
                                 % (X.shape,))
            return X, 0.0
        if self._sparse:
            X = _canonical_csr(X)
        if self.gamma == "scale":
            var = (X.multiply(X)).mean() - X.mean() ** 2 if self._sparse else X.var()
            gamma = 1.0 / (X.shape[1] * var) if var != 0 else 1.0
        elif self.gamma == "auto":
            gamma = 1.0 / X.shape[1]
        else:
            gamma = float(self.gamma)
        return X, gamma

    def _points(self, X):
        """Points to evaluate, checked against the fit, as the library reads them."""
        check_is_fitted(self)
        if callable(self.kernel):
            X = self._validate_data(X, accept_sparse="csr", reset=False)
            return np.ascontiguousarray(self.kernel(X, self._fit_X), dtype=np.float64)
        X = self._validate_data(X, accept_sparse="csr", dtype=np.float64, order="C", reset=False)
        if self.kernel == "precomputed":
            if sp.issparse(X):
                raise TypeError("a precomputed kernel must be given dense")
        elif sp.issparse(X):
            X = _canonical_csr(X)
        return X

    def _validate_fit(self, X, y="no_validation"):
        self._check_common()
        sparse = "csr" if not (self.kernel == "precomputed") else False
        return self._validate_data(X, y, accept_sparse=sparse, dtype=np.float64, order="C",
                                   accept_large_sparse=True)

    def _library_options(self):
        """The options every trainer takes, by the library's names."""
        return dict(kernel=self._library_kernel(), gamma=self._gamma, degree=int(self.degree), coef0=float(self.coef0),
                    tol=float(self.tol), max_iter=int(self.max_iter), cache_size=float(self.cache_size),
                    shrinking=bool(self.shrinking), n_jobs=int(self.n_jobs), verbose=bool(self.verbose))

    def _single_function(self, X):
        """A model of one function (regression, one-class) under scikit-learn's names."""
        m = self._model
        self.support_ = m.support.astype(np.int32)
        self.support_vectors_ = self._support_rows(X, self.support_)
        self.dual_coef_ = m.coef.T.copy()
        self.intercept_ = -m.rho
        self.n_support_ = np.array([len(self.support_)], dtype=np.int32)
        self.n_iter_ = m.iterations.astype(np.int32)
        self.fit_status_ = 0
        self.shape_fit_ = X.shape
        self._warn_if_stopped()

    def save_model(self, path):
        """Writes the model in LIBSVM's model format (as boxdescent-train does; svm-predict
        reads it)."""
        check_is_fitted(self)
        self._model.save(str(path))

    def _support_rows(self, X, support):
        if self.kernel == "precomputed":
            return np.empty((0, 0))
        if callable(self.kernel):
            X = self._fit_X
        return X[support]

    def _warn_if_stopped(self):
        if self.max_iter > 0 and np.any(self.n_iter_ >= self.max_iter):
            warnings.warn("the solver stopped at max_iter=%d before it converged; the model may be poor"
                          % self.max_iter, ConvergenceWarning)

    def _more_tags(self):
        return {"pairwise": self.kernel == "precomputed"}


class _Classifier(ClassifierMixin, _LibrarySVM):
    """What SVC and NuSVC share: the classes, the pairs' layout, prediction."""

    _type = None

    def fit(self, X, y):
        """Trains on X (samples x features, dense or sparse; with kernel='precomputed' the
        samples' kernel matrix) and the class labels y."""
        if self.decision_function_shape not in ("ovr", "ovo"):
            raise ValueError("decision_function_shape must be 'ovr' or 'ovo'; got %r" % (self.decision_function_shape,))
        X, y = self._validate_fit(X, y)
        check_classification_targets(y)
        self.classes_, y_index = np.unique(y, return_inverse=True)
        if len(self.classes_) < 2:
            raise ValueError("every sample has the label %r (one class): a classifier needs at least two classes"
                             % (self.classes_[0],))
        # The library's labels: the classes themselves where they are whole
        # numbers of an int (so that a saved model reads as svm-train's), else
        # their positions in classes_. Either way in classes_'s order.
        classes = self.classes_
        whole = (classes.dtype.kind in "iub" or
                 (classes.dtype.kind == "f" and np.all(np.floor(classes) == classes)))
        if whole and classes.min() >= _INT32.min and classes.max() <= _INT32.max:
            self._labels = classes.astype(np.int64)
        else:
            self._labels = np.arange(len(classes), dtype=np.int64)
        self.class_weight_ = compute_class_weight(self.class_weight, classes=classes, y=y)
        weights = [(int(self._labels[i]), float(w)) for i, w in enumerate(self.class_weight_) if w != 1.0]
        samples, self._gamma = self._fit_samples(X)
        self._model = _core.train_classifier(
            samples, self._labels[y_index].astype(np.float64), type=self._type, C=float(getattr(self, "C", 1.0)),
            nu=float(getattr(self, "nu", 0.5)), weights=weights, probability=bool(self.probability),
            **self._library_options())
        self._lay_out(X)
        self._warn_if_stopped()
        return self

    def _lay_out(self, X):
        """The library's model (classes in order of first appearance) in classes_'s order."""
        m = self._model
        k = len(self.classes_)
        # position[p]: where the library's class p stands in classes_.
        position = np.searchsorted(self._labels, m.labels)
        library_of = np.argsort(position)
        nr_sv = m.nr_sv
        starts = np.concatenate(([0], np.cumsum(nr_sv)))
        order = np.concatenate([np.arange(starts[p], starts[p + 1]) for p in library_of]).astype(np.intp)
        coef = m.coef
        dual = np.zeros((k - 1, len(order)))
        # Class by class: library class i's rows, now at new_rows, column by column.
        new_starts = np.concatenate(([0], np.cumsum(nr_sv[library_of])))
        for i in range(k):
            a = position[i]
            rows = np.arange(starts[i], starts[i + 1])
            new_rows = np.arange(new_starts[a], new_starts[a + 1])
            for j in range(k):
                if j == i:
                    continue
                b = position[j]
                sign = 1.0 if (i < j) == (a < b) else -1.0
                dual[b if b < a else b - 1, new_rows] = sign * coef[rows, j if j < i else j - 1]
        # Pair (a, b) of classes_ is the library's pair of (library_of[a], library_of[b]).
        pairs, signs = [], []
        for a in range(k):
            for b in range(a + 1, k):
                i, j = library_of[a], library_of[b]
                lo, hi = min(i, j), max(i, j)
                pairs.append(lo * k - lo * (lo + 1) // 2 + (hi - lo - 1))
                signs.append(1.0 if i < j else -1.0)
        self._pairs = np.array(pairs, dtype=np.intp)
        self._signs = np.array(signs)
        self.support_ = m.support[order].astype(np.int32)
        self.support_vectors_ = self._support_rows(X, self.support_)
        self.n_support_ = nr_sv[library_of].astype(np.int32)
        self.dual_coef_ = dual
        self.intercept_ = -m.rho[self._pairs] * self._signs
        if k == 2:
            # scikit-learn's sign for two classes: positive means classes_[1].
            self.dual_coef_ = -self.dual_coef_
            self.intercept_ = -self.intercept_
        if self.probability:
            self.probA_ = m.probA[self._pairs]
            self.probB_ = m.probB[self._pairs] * self._signs
        else:
            self.probA_ = np.empty(0)
            self.probB_ = np.empty(0)
        self.n_iter_ = m.iterations[self._pairs].astype(np.int32)
        self.fit_status_ = 0
        self.shape_fit_ = X.shape
        self._library_of = library_of

    def _ovo(self, X):
        X = self._points(X)
        dec = self._model.decision_values(X, n_jobs=int(self.n_jobs))
        return dec[:, self._pairs] * self._signs

    def decision_function(self, X):
        """Per point: for two classes one value, positive for classes_[1]; else the pairs'
        values (ovo, pair (i, j) positive for class i) or their one-vs-rest form (ovr)."""
        dec = self._ovo(X)
        k = len(self.classes_)
        if k == 2:
            return -dec[:, 0]
        if self.decision_function_shape == "ovr":
            return _ovr_decision_function(dec < 0, -dec, k)
        return dec

    def predict(self, X):
        """The class of each point: the one that wins most pairs (the library's vote)."""
        if self.break_ties and self.decision_function_shape == "ovo":
            raise ValueError("break_ties must be False when decision_function_shape is 'ovo'")
        if self.break_ties and self.decision_function_shape == "ovr" and len(self.classes_) > 2:
            return self.classes_[np.argmax(self.decision_function(X), axis=1)]
        X = self._points(X)
        labels = self._model.predict(X, n_jobs=int(self.n_jobs))
        return self.classes_[np.searchsorted(self._labels, labels)]

    def _check_proba(self):
        if not self.probability:
            raise AttributeError("predict_proba is not available when probability=False")
        return True

    @available_if(_check_proba)
    def predict_proba(self, X):
        """Class probabilities (columns in classes_'s order) from the pairs' sigmoids, coupled."""
        check_is_fitted(self)
        if len(self.probA_) == 0:
            raise AttributeError("predict_proba is not available: the model was fitted with probability=False")
        X = self._points(X)
        _, p = self._model.predict_probability(X, n_jobs=int(self.n_jobs))
        return p[:, self._library_of]

    @available_if(_check_proba)
    def predict_log_proba(self, X):
        """The logarithm of predict_proba."""
        return np.log(self.predict_proba(X))



class SVC(_Classifier):
    """C-support vector classification on boxdescent's trainer: scikit-learn's SVC.

    scikit-learn's parameters and attributes, with n_jobs: the pairs of classes
    and each pair's solve on up to n_jobs threads, the model the same bits for
    every value. random_state has no effect: the probability models' folds come
    from a fixed shuffle, so every fit gives the same bits. A saved model's
    labels are the classes where they are whole numbers, else their positions
    in classes_.
    """

    _type = "c_svc"

    def __init__(self, *, C=1.0, kernel="rbf", degree=3, gamma="scale", coef0=0.0, shrinking=True,
                 probability=False, tol=1e-3, cache_size=200, class_weight=None, verbose=False, max_iter=-1,
                 decision_function_shape="ovr", break_ties=False, random_state=None, n_jobs=1):
        self.C = C
        self.kernel = kernel
        self.degree = degree
        self.gamma = gamma
        self.coef0 = coef0
        self.shrinking = shrinking
        self.probability = probability
        self.tol = tol
        self.cache_size = cache_size
        self.class_weight = class_weight
        self.verbose = verbose
        self.max_iter = max_iter
        self.decision_function_shape = decision_function_shape
        self.break_ties = break_ties
        self.random_state = random_state
        self.n_jobs = n_jobs



class NuSVC(_Classifier):
    """Nu-support vector classification on boxdescent's trainer: scikit-learn's NuSVC
    (nu bounds the fraction of margin errors from above and of support vectors from
    below), with n_jobs as SVC's. class_weight is accepted and has no effect: nu-SVC's
    problem has no costs to weigh, and svm-train leaves its weights unused too."""

    _type = "nu_svc"

    def _more_tags(self):
        return dict(super()._more_tags(), _xfail_checks={
            "check_class_weight_classifiers": "class_weight has no effect on nu-SVC (its problem has no costs)"})

    def __init__(self, *, nu=0.5, kernel="rbf", degree=3, gamma="scale", coef0=0.0, shrinking=True,
                 probability=False, tol=1e-3, cache_size=200, class_weight=None, verbose=False, max_iter=-1,
                 decision_function_shape="ovr", break_ties=False, random_state=None, n_jobs=1):
        self.nu = nu
        self.kernel = kernel
        self.degree = degree
        self.gamma = gamma
        self.coef0 = coef0
        self.shrinking = shrinking
        self.probability = probability
        self.tol = tol
        self.cache_size = cache_size
        self.class_weight = class_weight
        self.verbose = verbose
        self.max_iter = max_iter
        self.decision_function_shape = decision_function_shape
        self.break_ties = break_ties
        self.random_state = random_state
        self.n_jobs = n_jobs



class _Regressor(RegressorMixin, _LibrarySVM):
    """What SVR and NuSVR share."""

    _type = None

    def fit(self, X, y):
        """Trains on X (samples x features, dense or sparse; with kernel='precomputed' the
        samples' kernel matrix) and the targets y."""
        if not isinstance(getattr(self, "epsilon", 0.0), numbers.Real) or not getattr(self, "epsilon", 0.0) >= 0:
            raise ValueError("epsilon must be a number >= 0; got %r" % (self.epsilon,))
        X, y = self._validate_fit(X, y)
        samples, self._gamma = self._fit_samples(X)
        self._model = _core.train_regression(
            samples, np.ascontiguousarray(y, dtype=np.float64), type=self._type, C=float(self.C),
            nu=float(getattr(self, "nu", 0.5)), epsilon=float(getattr(self, "epsilon", 0.0)), probability=False,
            **self._library_options())
        self._single_function(X)
        return self

    def predict(self, X):
        """The regression's value at each point."""
        X = self._points(X)
        return self._model.decision_values(X, n_jobs=int(self.n_jobs))[:, 0]


class SVR(_Regressor):
    """Epsilon-support vector regression on boxdescent's trainer: scikit-learn's SVR,
    with n_jobs (the same bits for every value)."""

    _type = "epsilon_svr"

    def __init__(self, *, kernel="rbf", degree=3, gamma="scale", coef0=0.0, tol=1e-3, C=1.0, epsilon=0.1,
                 shrinking=True, cache_size=200, verbose=False, max_iter=-1, n_jobs=1):
        self.kernel = kernel
        self.degree = degree
        self.gamma = gamma
        self.coef0 = coef0
        self.tol = tol
        self.C = C
        self.epsilon = epsilon
        self.shrinking = shrinking
        self.cache_size = cache_size
        self.verbose = verbose
        self.max_iter = max_iter
        self.n_jobs = n_jobs


class NuSVR(_Regressor):
    """Nu-support vector regression on boxdescent's trainer: scikit-learn's NuSVR (nu
    in place of epsilon: the tube's width is learnt), with n_jobs."""

    _type = "nu_svr"

    def __init__(self, *, nu=0.5, C=1.0, kernel="rbf", degree=3, gamma="scale", coef0=0.0, shrinking=True,
                 tol=1e-3, cache_size=200, verbose=False, max_iter=-1, n_jobs=1):
        self.nu = nu
        self.C = C
        self.kernel = kernel
        self.degree = degree
        self.gamma = gamma
        self.coef0 = coef0
        self.shrinking = shrinking
        self.tol = tol
        self.cache_size = cache_size
        self.verbose = verbose
        self.max_iter = max_iter
        self.n_jobs = n_jobs


class OneClassSVM(OutlierMixin, _LibrarySVM):
    """One-class SVM (novelty detection) on boxdescent's trainer: scikit-learn's
    OneClassSVM, with n_jobs. predict gives +1 for inliers, -1 for outliers."""

    def __init__(self, *, kernel="rbf", degree=3, gamma="scale", coef0=0.0, tol=1e-3, nu=0.5, shrinking=True,
                 cache_size=200, verbose=False, max_iter=-1, n_jobs=1):
        self.kernel = kernel
        self.degree = degree
        self.gamma = gamma
        self.coef0 = coef0
        self.tol = tol
        self.nu = nu
        self.shrinking = shrinking
        self.cache_size = cache_size
        self.verbose = verbose
        self.max_iter = max_iter
        self.n_jobs = n_jobs

    def fit(self, X, y=None):
        """Learns the region of X's samples (dense or sparse; with kernel='precomputed'
        their kernel matrix); y is ignored."""
        X = self._validate_fit(X)
        samples, self._gamma = self._fit_samples(X)
        self._model = _core.train_one_class(samples, nu=float(self.nu), **self._library_options())
        self._single_function(X)
        self.offset_ = -self.intercept_
        return self

    def decision_function(self, X):
        """Signed distance to the region's boundary: positive inside."""
        X = self._points(X)
        return self._model.decision_values(X, n_jobs=int(self.n_jobs))[:, 0]

    def score_samples(self, X):
        """The kernel sum of each point, decision_function + offset_."""
        return self.decision_function(X) + self.offset_

    def predict(self, X):
        """+1 for points inside the region, -1 outside (the library's labels)."""
        X = self._points(X)
        return self._model.predict(X, n_jobs=int(self.n_jobs)).astype(int)
