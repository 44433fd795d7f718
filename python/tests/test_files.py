"""LIBSVM's files through the command line's reader and writer, and the same model
as the command line's trainer."""

import subprocess

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.datasets import load_svmlight_file as sk_load

import boxdescent
from conftest import shuffled_labels


def test_data_files_read_as_scikit_learn_reads_them_and_round_trip(tmp_path, iris):
    X, y = iris
    X = X.copy()
    X[X < -0.5] = 0.0  # zeros to leave out
    X[0, 1] = 1e-300
    X[1, 2] = -1.0 / 3.0
    path = tmp_path / "data"
    boxdescent.dump_svmlight_file(sp.csr_matrix(X), y, path)
    ours, labels = boxdescent.load_svmlight_file(path)
    theirs, their_labels = sk_load(str(path), n_features=X.shape[1])
    assert np.array_equal(labels, their_labels)
    assert (ours != theirs).nnz == 0
    # Every number back to its bits, dense rows written as sparse ones.
    assert np.array_equal(ours.toarray(), X)
    boxdescent.dump_svmlight_file(X, y, tmp_path / "dense")
    assert (tmp_path / "dense").read_bytes() == path.read_bytes()
    wide, _ = boxdescent.load_svmlight_file(path, n_features=9)
    assert wide.shape == (len(y), 9)
    with pytest.raises(ValueError, match="n_features"):
        boxdescent.load_svmlight_file(path, n_features=2)


@pytest.mark.parametrize("flags, make", [
    (["-c", "2", "-g", "0.3"], lambda: boxdescent.SVC(C=2, gamma=0.3)),
    (["-t", "1", "-d", "2", "-g", "0.5", "-r", "1", "-b", "1"],
     lambda: boxdescent.SVC(kernel="poly", degree=2, gamma=0.5, coef0=1, probability=True)),
    (["-c", "4", "-g", "0.2", "-w9", "2.5"], lambda: boxdescent.SVC(C=4, gamma=0.2, class_weight={9: 2.5})),
    (["-s", "1", "-n", "0.3", "-g", "0.4"], lambda: boxdescent.NuSVC(nu=0.3, gamma=0.4)),
    (["-s", "2", "-n", "0.2", "-g", "0.5"], lambda: boxdescent.OneClassSVM(nu=0.2, gamma=0.5)),
    (["-s", "3", "-t", "0", "-p", "0.2"], lambda: boxdescent.SVR(kernel="linear", epsilon=0.2)),
    (["-s", "4", "-n", "0.4", "-c", "3", "-g", "0.25"], lambda: boxdescent.NuSVR(nu=0.4, C=3, gamma=0.25)),
])
def test_saved_model_is_the_command_lines(tmp_path, iris, tool, flags, make):
    X, y = iris
    regression = "-s" in flags and flags[flags.index("-s") + 1] in ("3", "4")
    y = X[:, 0] * 3 + 1 if regression else shuffled_labels(y)
    data = tmp_path / "data"
    boxdescent.dump_svmlight_file(X, y, data)
    subprocess.run([tool("boxdescent-train"), "-q"] + flags + [str(data), str(tmp_path / "cli.model")], check=True)
    est = make().fit(X, y)
    est.save_model(tmp_path / "py.model")
    assert (tmp_path / "py.model").read_bytes() == (tmp_path / "cli.model").read_bytes()
    loaded = boxdescent.load_model(tmp_path / "cli.model")
    assert np.array_equal(loaded.predict(X), est.predict(X))
