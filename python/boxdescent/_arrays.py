"""Samples as the core reads them."""

import numpy as np
import scipy.sparse as sp


def float_rows(X):
    """Rows of float64: CSR with duplicates summed, or a C-ordered array
    (borrowed where X already is one)."""
    if sp.issparse(X):
        X = sp.csr_matrix(X, dtype=np.float64)
        X.sum_duplicates()
        return X
    return np.ascontiguousarray(X, dtype=np.float64)
