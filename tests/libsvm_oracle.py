#!/usr/bin/env python3
"""boxdescent-train against svm-train on the problems svm-train solves.

Each case writes a fixed split of one of scikit-learn's bundled sets (features
scaled to [0, 1] by the training part's range) in LIBSVM's format, trains with
the same flags on both trainers, and predicts the test part with svm-predict
from both models (and with boxdescent-predict from ours, which must give the
same labels). It checks:

- labels: >= 97 % of the test points as svm-train's model labels them;
  test accuracy within one point, or one sample;
- regression: test MSE within 2 % of svm-train's;
- two-class C-SVC: the dual objective, computed here from each model file
  alone, within 1e-3 relative;
- every model: each rho within 0.02 max(1, |rho|), and the coefficients'
  sum of magnitudes within 1 % (so the scaling of nu-SVC's coefficients and
  rho by r, which leaves its labels unchanged, is svm-train's too).

usage: libsvm_oracle.py --train T --predict P --svm-train S --svm-predict SP --work DIR [--only SUBSTRING]
"""

import argparse
import math
import os
import subprocess
import sys

import numpy as np
from sklearn import datasets


def split(n, seed=0, train_fraction=0.7):
    order = np.random.RandomState(seed).permutation(n)
    cut = int(round(train_fraction * n))
    return order[:cut], order[cut:]


def scaled(X, train):
    low = X[train].min(axis=0)
    span = X[train].max(axis=0) - low
    span[span == 0] = 1
    return (X - low) / span


def classification(name):
    load = {"breast_cancer": datasets.load_breast_cancer, "wine": datasets.load_wine,
            "iris": datasets.load_iris, "digits": datasets.load_digits}[name]
    X, y = load(return_X_y=True)
    train, test = split(len(y))
    return scaled(X.astype(float), train), y.astype(float), train, test


def regression(name):
    if name == "diabetes":
        X, y = datasets.load_diabetes(return_X_y=True)
    else:
        X, y = datasets.make_friedman1(n_samples=1000, noise=1.0, random_state=0)
    train, test = split(len(y))
    return scaled(X, train), y.astype(float), train, test


def write_libsvm(path, X, y):
    with open(path, "w") as f:
        for row, label in zip(X, y):
            items = " ".join("%d:%r" % (j + 1, float(v)) for j, v in enumerate(row) if v != 0)
            f.write("%r %s\n" % (float(label), items) if items else "%r\n" % float(label))


def read_model(path):
    header, coef, sv = {}, [], []
    with open(path) as f:
        lines = f.read().splitlines()
    at = lines.index("SV")
    for line in lines[:at]:
        key, *values = line.split()
        header[key] = values
    per = int(header["nr_class"][0]) - 1
    for line in lines[at + 1:]:
        words = line.split()
        coef.append([float(w) for w in words[:per]])
        sv.append({int(k): float(v) for k, v in (w.split(":") for w in words[per:])})
    return header, np.array(coef), sv


def kernel_matrix(header, sv):
    dims = max((max(r) for r in sv if r), default=0)
    X = np.zeros((len(sv), dims))
    for i, r in enumerate(sv):
        for k, v in r.items():
            X[i, k - 1] = v
    kind = header["kernel_type"][0]
    gamma = float(header.get("gamma", ["0"])[0])
    coef0 = float(header.get("coef0", ["0"])[0])
    degree = int(header.get("degree", ["3"])[0])
    G = X @ X.T
    if kind == "linear":
        return G
    if kind == "polynomial":
        return (gamma * G + coef0) ** degree
    if kind == "sigmoid":
        return np.tanh(gamma * G + coef0)
    sq = np.diag(G)
    return np.exp(-gamma * np.maximum(sq[:, None] + sq[None, :] - 2 * G, 0))


def dual_objective(path):
    """The C-SVC dual 0.5 a'Qa - e'a of a two-class model, from its coefficients y_i a_i."""
    header, coef, sv = read_model(path)
    c = coef[:, 0]
    return 0.5 * c @ kernel_matrix(header, sv) @ c - np.abs(c).sum(), float(header["rho"][0])


def run(command, cwd):
    r = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (" ".join(command), r.returncode, r.stdout))
    return r.stdout


def read_numbers(path):
    """The first number of each line (-b 1 output: each label, its header left out)."""
    with open(path) as f:
        return np.array([float(line.split()[0]) for line in f if line.strip() and not line.startswith("labels")])


def cases():
    kernels = ["-t 0", "-t 1", "-t 2", "-t 3"]
    for data in ("breast_cancer", "wine", "iris", "digits"):
        for t in kernels:
            yield data, "classes", "-s 0 " + t
        yield data, "classes", "-s 1 -t 2"
        yield data, "classes", "-s 1 -t 0"
        yield data, "outliers", "-s 2 -t 2"
    yield "iris", "outliers", "-s 2 -t 0 -n 0.2"
    # Probability models, predicted with -b 1 by both.
    for data in ("breast_cancer", "iris"):
        yield data, "classes", "-s 0 -b 1"
        yield data, "classes", "-s 1 -b 1"
    yield "diabetes", "values", "-s 3 -b 1"
    yield "diabetes", "values", "-s 4 -b 1"
    for data in ("diabetes", "friedman1"):
        for t in ("-t 2", "-t 0"):
            yield data, "values", "-s 3 " + t
            yield data, "values", "-s 4 " + t


def check(tools, work, data, kind, flags):
    name = "%s %s" % (data, flags)
    stem = os.path.join(work, "%s%s" % (data, flags.replace(" ", "")))
    if kind == "values":
        X, y, train, test = regression(data)
    else:
        X, y, train, test = classification(data)
    truth = y[test]
    if kind == "outliers":
        # One class trained; at test time it is +1 and every other class an outlier.
        first = y[train][0]
        train = train[y[train] == first]
        truth = np.where(y[test] == first, 1.0, -1.0)
    write_libsvm(stem + ".train", X[train], y[train])
    write_libsvm(stem + ".test", X[test], truth)
    ours, theirs = stem + ".ours.model", stem + ".theirs.model"
    run([tools.svm_train, "-q"] + flags.split() + [stem + ".train", theirs], work)
    run([tools.train, "-q"] + flags.split() + [stem + ".train", ours], work)
    b1 = ["-b", "1"] if "-b 1" in flags else []
    run([tools.svm_predict] + b1 + [stem + ".test", theirs, stem + ".theirs.out"], work)
    run([tools.svm_predict] + b1 + [stem + ".test", ours, stem + ".ours.out"], work)
    run([tools.predict, "-q"] + b1 + [stem + ".test", ours, stem + ".own.out"], work)
    a, b, own = (read_numbers(stem + s) for s in (".theirs.out", ".ours.out", ".own.out"))
    problems = []
    if kind == "values":
        if not np.allclose(own, b, rtol=1e-9, atol=1e-9):
            problems.append("boxdescent-predict's values differ from svm-predict's on our model")
        mse_a, mse_b = np.mean((a - truth) ** 2), np.mean((b - truth) ** 2)
        line = "MSE %.6g / %.6g" % (mse_a, mse_b)
        if abs(mse_b - mse_a) > 0.02 * mse_a:
            problems.append("MSE %.6g, svm-train's %.6g: more than 2 %% apart" % (mse_b, mse_a))
    else:
        if not np.array_equal(own, b):
            problems.append("boxdescent-predict's labels differ from svm-predict's on our model")
        agree = np.mean(a == b)
        acc_a, acc_b = 100 * np.mean(a == truth), 100 * np.mean(b == truth)
        line = "agree %.2f %%, accuracy %.2f / %.2f" % (100 * agree, acc_a, acc_b)
        if agree < 0.97:
            problems.append("labels agree with svm-train's on %.2f %% of the test points" % (100 * agree))
        if abs(acc_a - acc_b) > max(1.0, 100.0 / len(truth)) + 1e-9:
            problems.append("accuracy %.2f, svm-train's %.2f" % (acc_b, acc_a))
        if flags.startswith("-s 0") and len(np.unique(y)) == 2:
            (obj_a, rho_a), (obj_b, rho_b) = dual_objective(theirs), dual_objective(ours)
            line += ", objective %.8g / %.8g, rho %.6g / %.6g" % (obj_a, obj_b, rho_a, rho_b)
            if abs(obj_b - obj_a) > 1e-3 * abs(obj_a):
                problems.append("dual objective %.10g, svm-train's %.10g" % (obj_b, obj_a))
    (ha, ca, _), (hb, cb, _) = read_model(theirs), read_model(ours)
    rho_a, rho_b = [float(v) for v in ha["rho"]], [float(v) for v in hb["rho"]]
    far = [k for k in range(len(rho_a)) if abs(rho_b[k] - rho_a[k]) > 0.02 * max(1.0, abs(rho_a[k]))]
    if len(rho_a) != len(rho_b) or far:
        problems.append("rho %s, svm-train's %s" % (hb["rho"], ha["rho"]))
    mass_a, mass_b = np.abs(ca).sum(), np.abs(cb).sum()
    if abs(mass_b - mass_a) > 0.01 * mass_a:
        problems.append("the coefficients' magnitudes sum to %.6g, svm-train's to %.6g" % (mass_b, mass_a))
    print("%-34s svm-train / ours: %s" % (name, line))
    return ["%s: %s" % (name, p) for p in problems]


def main():
    parser = argparse.ArgumentParser()
    for flag in ("--train", "--predict", "--svm-train", "--svm-predict", "--work"):
        parser.add_argument(flag, required=True)
    parser.add_argument("--only", default="")
    tools = parser.parse_args()
    os.makedirs(tools.work, exist_ok=True)
    failures = []
    for data, kind, flags in cases():
        if tools.only in "%s %s" % (data, flags):
            failures += check(tools, tools.work, data, kind, flags)
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
