"""How the compiled core behaves at run time: Ctrl-C, the GIL, and the dense
samples it borrows instead of copying."""

import os
import signal
import threading
import time

import numpy as np
import pytest
import scipy.sparse as sp

import boxdescent


def slow_problem(n=8000, seed=1):
    # Labels without structure and a large C: about two minutes of solving
    # on one thread when nothing stops it.
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 20))
    y = np.where(rng.random(n) < 0.5, 0, 1)
    return X, y


def interrupted_after(seconds, call):
    """Sends this process SIGINT once call has run for seconds; the time from the
    signal until call raised KeyboardInterrupt."""
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        call()
    timer.join()
    return time.monotonic() - start - seconds


def test_ctrl_c_raises_keyboard_interrupt_and_the_next_fit_works():
    X, y = slow_problem()
    for n_jobs in (1, 3):
        late = interrupted_after(1.0, lambda: boxdescent.SVC(C=1000, gamma=0.05, cache_size=1, n_jobs=n_jobs)
                                 .fit(X, y % 2 if n_jobs == 1 else y * (np.arange(len(y)) % 3 + 1)))
        assert late < 10
    small = boxdescent.SVC().fit(X[:200], y[:200])
    assert small.n_support_.sum() > 0


def test_ctrl_c_stops_a_solve():
    X, y = slow_problem()
    H = boxdescent.KernelHessian(X, gamma=0.05, y=2.0 * y - 1.0)
    late = interrupted_after(1.0, lambda: boxdescent.solve(H, -np.ones(len(y)), 0.0, 1000.0, tol=1e-9, cache_size=1))
    assert late < 10


def test_training_releases_the_gil():
    # Another Python thread keeps running while a fit works.
    X, y = slow_problem(3000)
    X = X[:, :5]
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    start = time.monotonic()
    boxdescent.SVC(C=10, gamma=1.0).fit(X, y)
    elapsed = time.monotonic() - start
    stop.set()
    counter.join()
    assert elapsed > 0.2, "the fit was too short to show anything"
    # Held, the GIL would let the counter tick once or twice; a loaded machine
    # still gives it far more than this.
    assert len(ticks) > 20


@pytest.mark.parametrize("X, borrowed", [
    (np.random.default_rng(0).normal(size=(50, 6)), True),
    (sp.csr_matrix(np.random.default_rng(0).normal(size=(50, 6))), False),
    (np.where(np.random.default_rng(0).random((50, 40)) < 0.1, 1.0, 0.0), False),  # sparse enough to convert
])
def test_dense_samples_are_borrowed_not_copied(X, borrowed):
    y = np.arange(50) % 2
    est = boxdescent.SVC().fit(X, y)
    assert est._model.samples_borrowed == borrowed
