#!/usr/bin/env python3
"""boxdescent.SVC against scikit-learn's SVC and against boxdescent-train, one thread.

Fashion-MNIST tops (T-shirt, pullover, coat, shirt) against the rest, RBF gamma
0.015, C 2, tested on the 10,000 test images. Every run is a process of its
own pinned with taskset to one core (at real-time priority where run as root),
the contenders alternating within each round, the order reversed every other
round, the fastest round kept; scikit-learn's fit at the largest size runs once
(it takes minutes). The Python runs time fit and predict inside the process on
data already in memory, read through the command line's reader so that both
see the same doubles; the command line's training time is its own clock's
total less its reading, and Python's overhead the fit's time outside the
library's training call (checks, conversion, the attributes). Also checked: the model that boxdescent.SVC saves is
byte for byte boxdescent-train's.

Run with Debian's interpreter (the one with numpy and scikit-learn), e.g.
  /usr/bin/python3 bench/python_bench.py --tools build/release/tools --package build/release/python
Skips with a message when the Fashion-MNIST files or taskset are missing.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import svm_bench  # noqa: E402  (the data's conversion, shared with the command-line benchmark)

GAMMA, C, CACHE = 0.015, 2.0, 200


def worker(kind, train, test, model):
    """One contender's fit and predict in this process; prints a JSON line."""
    import numpy as np
    import boxdescent
    X, y = boxdescent.load_svmlight_file(train)
    Xt, yt = boxdescent.load_svmlight_file(test, n_features=X.shape[1])
    X, Xt = X.toarray(), Xt.toarray()
    if kind == "ours":
        est = boxdescent.SVC(gamma=GAMMA, C=C, cache_size=CACHE, n_jobs=1)
    else:
        from sklearn.svm import SVC
        est = SVC(gamma=GAMMA, C=C, cache_size=CACHE)
    start = time.perf_counter()
    est.fit(X, y)
    fit = time.perf_counter() - start
    start = time.perf_counter()
    predicted = est.predict(Xt)
    predict = time.perf_counter() - start
    if kind == "ours":
        est.save_model(model)
    library = est._model.training_seconds if kind == "ours" else fit
    print(json.dumps({"fit": fit, "library": library, "predict": predict, "accuracy": float(np.mean(predicted == yt)),
                      "sv": int(est.n_support_.sum()), "labels": predicted.tolist()}))


def run(command, env=None):
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("python_bench: %s failed (%d):\n%s%s" % (" ".join(command), done.returncode, done.stdout, done.stderr))
    return wall, done.stdout


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--tools", help="folder of boxdescent-train and boxdescent-predict")
    p.add_argument("--package", help="folder holding the boxdescent package (dist/python)")
    p.add_argument("--scratch", default="build/python_bench")
    p.add_argument("--core", default="14", help="the one core every run is pinned to")
    p.add_argument("--sizes", default="10000,30000")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--table", help="also write the table here")
    p.add_argument("--worker", nargs=4, metavar=("KIND", "TRAIN", "TEST", "MODEL"), help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.worker:
        worker(*args.worker)
        return
    if not args.tools or not args.package:
        p.error("--tools and --package are required")
    if shutil.which("taskset") is None:
        svm_bench.skip("taskset not found (Debian: util-linux)")
    for name in svm_bench.FASHION_FILES:
        if not os.path.exists(os.path.join(svm_bench.FASHION, name)):
            svm_bench.skip("%s not found (Debian: dataset-fashion-mnist)" % os.path.join(svm_bench.FASHION, name))
    sizes = [int(s) for s in args.sizes.split(",")]
    svm_bench.convert(args.scratch, sizes)
    pin = (["chrt", "-f", "10"] if shutil.which("chrt") and os.geteuid() == 0 else []) + ["taskset", "-c", args.core]
    env = dict(os.environ, PYTHONPATH=os.path.abspath(args.package), OMP_NUM_THREADS="1")
    train_tool = os.path.join(args.tools, "boxdescent-train")
    predict_tool = os.path.join(args.tools, "boxdescent-predict")
    test = os.path.join(args.scratch, "tops-test.txt")
    lines = []
    for n in sizes:
        train = os.path.join(args.scratch, "tops-%d.txt" % n)
        py_model, cli_model = (os.path.join(args.scratch, "%s-%d.model" % (k, n)) for k in ("python", "cli"))
        best = {}
        labels = {}

        def keep(key, value):
            best[key] = min(best.get(key, value), value)

        def ours():
            _, out = run(pin + [sys.executable, __file__, "--worker", "ours", train, test, py_model], env)
            r = json.loads(out)
            keep("ours fit", r["fit"])
            keep("ours overhead", r["fit"] - r["library"])
            keep("ours predict", r["predict"])
            best["ours accuracy"], best["ours sv"], labels["ours"] = r["accuracy"], r["sv"], r["labels"]

        def sklearn():
            _, out = run(pin + [sys.executable, __file__, "--worker", "sklearn", train, test, os.devnull], env)
            r = json.loads(out)
            keep("sklearn fit", r["fit"])
            keep("sklearn predict", r["predict"])
            best["sklearn accuracy"], best["sklearn sv"], labels["sklearn"] = r["accuracy"], r["sv"], r["labels"]

        def cli():
            wall, out = run(pin + [train_tool, "-g", str(GAMMA), "-c", str(C), "-m", str(CACHE), train, cli_model])
            read = float(re.search(r"read in ([0-9.]+) s", out).group(1))
            total = float(re.search(r"Total nSV = \d+, ([0-9.]+) s", out).group(1))
            keep("cli run", wall)
            keep("cli train", total - read)
            wall, _ = run(pin + [predict_tool, test, cli_model, os.path.join(args.scratch, "cli-%d.out" % n)])
            keep("cli predict run", wall)

        sklearn_every_round = n < max(sizes)
        for r in range(args.rounds):
            order = [ours, cli] + ([sklearn] if sklearn_every_round or r == 0 else [])
            for contender in (order if r % 2 == 0 else order[::-1]):
                contender()
        same_model = open(py_model, "rb").read() == open(cli_model, "rb").read()
        agree = sum(a == b for a, b in zip(labels["ours"], labels["sklearn"])) / len(labels["ours"])
        lines.append("| %d | %.2f s | %.2f s (%.3fx) | %.3f s (%.2f %%) | %.2f s (%.2fx) | %s | %.2f s | %.2f s (%.3fx) "
                     "| %.2f %%, %.2f %% | %.2f %% | %d, %d |"
                     % (n, best["sklearn fit"], best["ours fit"], best["ours fit"] / best["sklearn fit"],
                        best["ours overhead"], 100 * best["ours overhead"] / best["ours fit"], best["cli train"],
                        best["ours fit"] / best["cli train"], "same" if same_model else "DIFFERENT",
                        best["sklearn predict"], best["ours predict"], best["ours predict"] / best["sklearn predict"],
                        100 * best["ours accuracy"], 100 * best["sklearn accuracy"], 100 * agree, best["ours sv"],
                        best["sklearn sv"]))
        print(lines[-1], flush=True)
    header = ["Fashion-MNIST tops against the rest, RBF gamma %g, C %g, cache %d MB, one thread on core %s, "
              "best of %d rounds (scikit-learn's fit at %d once)" % (GAMMA, C, CACHE, args.core, args.rounds, max(sizes)),
              "",
              "| images | SVC.fit | boxdescent.SVC.fit | of it outside the library (% of fit) | "
              "boxdescent-train's training (fit / it) | saved model vs boxdescent-train's | SVC.predict | "
              "boxdescent.SVC.predict | test accuracy (ours, SVC) | labels agreeing | support vectors (ours, SVC) |",
              "|---|---|---|---|---|---|---|---|---|---|---|"]
    table = "\n".join(header + lines) + "\n"
    print(table)
    if args.table:
        with open(args.table, "w") as f:
            f.write(table)


if __name__ == "__main__":
    main()
