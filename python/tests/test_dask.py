"""A grid search and a cross-validation over a Dask cluster on loopback (a scheduler
and two worker processes) give the serial run's results."""

import joblib
import numpy as np
import pytest
from sklearn.model_selection import GridSearchCV, cross_val_score

import boxdescent

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_grid_search_on_the_cluster_matches_the_serial_run(client, cancer):
    X, y = cancer
    grid = {"C": [0.5, 2.0, 8.0], "gamma": [0.005, 0.02, "scale"]}
    serial = GridSearchCV(boxdescent.SVC(), grid, cv=4).fit(X, y)
    with joblib.parallel_backend("dask"):
        spread = GridSearchCV(boxdescent.SVC(), grid, cv=4, n_jobs=-1).fit(X, y)
    assert spread.best_params_ == serial.best_params_
    for key in ("mean_test_score", "std_test_score", "rank_test_score"):
        assert np.array_equal(spread.cv_results_[key], serial.cv_results_[key])
    workers = client.run(lambda: __import__("os").getpid())
    assert len(workers) == 2


def test_cross_val_score_on_the_cluster_matches_the_serial_run(client, cancer):
    X, y = cancer
    serial = cross_val_score(boxdescent.SVR(C=3.0), X, X[:, 0], cv=5)
    with joblib.parallel_backend("dask"):
        spread = cross_val_score(boxdescent.SVR(C=3.0), X, X[:, 0], cv=5, n_jobs=-1)
    assert np.array_equal(spread, serial)
