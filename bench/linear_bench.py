#!/usr/bin/env python3
"""Linear SVMs: boxdescent-train -t 0 and boxdescent_solve's factor struct
against LIBLINEAR's liblinear-train (-s 3 and -s 1, no bias), both as a user
runs them.

Whole runs of the command lines (reading the file included), pinned with
taskset to one core; the tools alternate within each round and the fastest
round is kept. Wall time and peak resident memory as svm_bench.py takes
them. The -s 1 problems go through boxdescent_solve in Octave, timed around
the call (the data are loaded before, from a binary copy): LIBLINEAR's time
there is its whole run, so that ratio favours neither side's reading.

Data: Fashion-MNIST tops against the rest (svm_bench.py's conversion), and a
generated text-like set: 100,000 samples over 1,200,000 features, 20 to 60
entries per sample with log-uniform feature frequencies (a Zipf-like law),
rows of unit length, labels from a planted linear rule with 5 % flipped.

Skips with a message (status 0) when LIBLINEAR's tools, taskset or the
Fashion-MNIST files are missing; installs nothing.
"""

import argparse
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import svm_bench  # noqa: E402  (the conversion, the timing of a child)

TEXT_FEATURES = 1200000
TEXT_TRAIN, TEXT_TEST = 100000, 20000
TEXT_VERSION = "1"


def skip(reason):
    print("linear_bench: skipped: " + reason)
    sys.exit(0)


def text_lines(rng, w, n):
    for _ in range(n):
        k = rng.randint(20, 60)
        features = {}
        for _ in range(k):
            f = int(TEXT_FEATURES ** rng.random())  # 1 .. TEXT_FEATURES, log-uniform
            features[f] = features.get(f, 0) + 1
        items = sorted((f, (1.0 + math.log(c)) * math.log(TEXT_FEATURES / f + 1.0)) for f, c in features.items())
        norm = math.sqrt(sum(v * v for _, v in items))
        items = [(f, v / norm) for f, v in items]
        score = sum(w[f] * v for f, v in items)
        y = 1 if score > 0 else -1
        if rng.random() < 0.05:
            y = -y
        yield "%d %s\n" % (y, " ".join("%d:%.6g" % (f, v) for f, v in items))


def make_text(scratch):
    stamp = os.path.join(scratch, "text-made")
    if os.path.exists(stamp) and open(stamp).read() == TEXT_VERSION:
        return
    os.makedirs(scratch, exist_ok=True)
    rng = random.Random(20261224)
    w = [0.0] + [rng.gauss(0.0, 1.0) for _ in range(TEXT_FEATURES)]
    for name, n in (("text-train.txt", TEXT_TRAIN), ("text-test.txt", TEXT_TEST)):
        with open(os.path.join(scratch, name), "w") as out:
            out.writelines(text_lines(rng, w, n))
    with open(stamp, "w") as f:
        f.write(TEXT_VERSION)


def write_binary(text_path, binary_path):
    """labels, then (sample, feature, value) triplets, for Octave's fread."""
    rows, cols, vals, labels = [], [], [], []
    with open(text_path) as f:
        for s, line in enumerate(f):
            parts = line.split()
            labels.append(float(parts[0]))
            for p in parts[1:]:
                k, v = p.split(":")
                rows.append(int(k))
                cols.append(s + 1)
                vals.append(float(v))
    with open(binary_path, "wb") as out:
        out.write(struct.pack("<3q", len(labels), len(vals), max(rows) if rows else 0))
        out.write(struct.pack("<%dd" % len(labels), *labels))
        for array in (rows, cols):
            out.write(struct.pack("<%dd" % len(array), *array))
        out.write(struct.pack("<%dd" % len(vals), *vals))


OCTAVE_SOLVE = r"""
function [Z, y, d] = load_set(path, dims)
  f = fopen(path, 'r'); h = fread(f, 3, 'int64'); y = fread(f, h(1), 'double');
  r = fread(f, h(2), 'double'); c = fread(f, h(2), 'double'); v = fread(f, h(2), 'double'); fclose(f);
  d = max(h(3), dims); Z = sparse(r, c, v, d, h(1));
end
addpath(getenv('BD_OCTAVE'));
[Z, y, d] = load_set(getenv('BD_TRAIN'), 0);
[T, t] = load_set(getenv('BD_TEST'), d);
if d > size(T, 1), T(d, 1) = 0; end
if strcmp(getenv('BD_DENSE'), '1'), Z = full(Z); end
C = str2double(getenv('BD_C')); N = numel(y);
H = struct('Z', Z, 'y', y, 'diag', 1 / (2 * C));
tic;
[a, info] = boxdescent_solve(H, -ones(N, 1), zeros(N, 1), [], [], struct('eps', str2double(getenv('BD_EPS'))));
seconds = toc;
w = Z * (y .* a);
if size(T, 1) > numel(w), w(size(T, 1)) = 0; end
accuracy = 100 * mean(sign(T(1:numel(w), :)' * w) == t);
printf('solve %.6f s objective %.9f status %s accuracy %.4f\n', seconds, info.objective, info.status, accuracy);
"""


def objective_of(log, pattern):
    found = None
    with open(log) as f:
        for line in f:
            m = re.search(pattern, line)
            if m:
                found = float(m.group(1))
    if found is None:
        sys.exit("linear_bench: no objective in " + log)
    return found


def accuracy_of(text):
    m = re.search(r"Accuracy = ([0-9.]+)%", text)
    if not m:
        sys.exit("linear_bench: no accuracy in: " + text)
    return float(m.group(1))


def predict(cmd, log):
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if out.returncode != 0:
        sys.exit("linear_bench: %s failed: %s" % (" ".join(cmd), out.stdout))
    with open(log, "w") as f:
        f.write(out.stdout)
    return accuracy_of(out.stdout)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--make-text":
        make_text(sys.argv[2])
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tools", required=True, help="folder of boxdescent-train and boxdescent-predict")
    parser.add_argument("--octave", help="folder of the Octave build of boxdescent_solve (for the -s 1 rows)")
    parser.add_argument("--scratch", required=True, help="folder for the data and the models")
    parser.add_argument("--table", required=True, help="the results table to write")
    parser.add_argument("--cases", default="tops-30k,tops-60k,text-100k",
                        help="comma-separated case names (tops-10k, tops-30k, tops-60k, text-100k)")
    parser.add_argument("--core", type=int, default=4, help="the core of every run")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    for tool, package in (("liblinear-train", "liblinear-tools"), ("liblinear-predict", "liblinear-tools"),
                          ("taskset", "util-linux")):
        if shutil.which(tool) is None:
            skip("%s not found (Debian: %s)" % (tool, package))
    for name in svm_bench.FASHION_FILES:
        if not os.path.exists(os.path.join(svm_bench.FASHION, name)):
            skip("%s not found (Debian: dataset-fashion-mnist)" % name)
    train_tool = os.path.join(args.tools, "boxdescent-train")
    predict_tool = os.path.join(args.tools, "boxdescent-predict")
    scratch = os.path.abspath(args.scratch)
    # In children: the conversions' memory stays out of every measured run.
    here = os.path.abspath(__file__)
    for step in ([os.path.join(os.path.dirname(here), "svm_bench.py"), "--convert", scratch],
                 [here, "--make-text", scratch]):
        if subprocess.run([sys.executable] + step).returncode != 0:
            sys.exit("linear_bench: preparing the data failed")

    cases = [("tops-10k", "tops-10000.txt", "tops-test.txt", True),
             ("tops-30k", "tops-30000.txt", "tops-test.txt", True),
             ("tops-60k", "tops-60000.txt", "tops-test.txt", True),
             ("text-100k", "text-train.txt", "text-test.txt", False)]
    wanted = args.cases.split(",")
    cases = [c for c in cases if c[0] in wanted]
    pin = ["taskset", "-c", str(args.core)]
    rows = []
    for name, train_name, test_name, dense in cases:
        train, test = os.path.join(scratch, train_name), os.path.join(scratch, test_name)
        log = lambda tag: os.path.join(scratch, "%s.%s.log" % (name, tag))
        model = lambda tag: os.path.join(scratch, "%s.%s.model" % (name, tag))
        runs = {
            "liblinear -s 3": (pin + ["liblinear-train", "-s", "3", "-B", "-1", "-c", "1", train, model("ll3")], "ll3"),
            "ours -t 0 -e 0.02": (pin + [train_tool, "-t", "0", "-c", "1", "-e", "0.02", train, model("e2")], "e2"),
            "ours -t 0": (pin + [train_tool, "-t", "0", "-c", "1", train, model("e3")], "e3"),
            "liblinear -s 1": (pin + ["liblinear-train", "-s", "1", "-B", "-1", "-c", "1", train, model("ll1")], "ll1"),
        }
        best = {}
        for r in range(args.rounds):
            for label, (cmd, tag) in runs.items():
                seconds, peak = svm_bench.run(cmd, log(tag), {})
                old = best.get(label)
                best[label] = (min(seconds, old[0]) if old else seconds, max(peak, old[1]) if old else peak)
                print("linear_bench: %s %s round %d: %.2f s, %.0f MiB" % (name, label, r + 1, seconds, peak),
                      flush=True)
        for label, (cmd, tag) in runs.items():
            if tag.startswith("ll"):
                objective = objective_of(log(tag), r"Objective value = (-?[0-9.eE+-]+)")
                accuracy = predict(["liblinear-predict", test, model(tag), model(tag) + ".out"], log(tag + "-p"))
            else:
                objective = objective_of(log(tag), r"objective (-?[0-9.eE+-]+), ")
                accuracy = predict([predict_tool, test, model(tag), model(tag) + ".out"], log(tag + "-p"))
            rows.append((name, label, best[label][0], best[label][1], objective, accuracy))
        if args.octave:
            binaries = []
            for path in (train, test):
                b = path + ".bin"
                if not os.path.exists(b) or os.path.getmtime(b) < os.path.getmtime(path):
                    write_binary(path, b)
                binaries.append(b)
            script = os.path.join(scratch, "solve_factor.m")
            with open(script, "w") as f:
                f.write("1;\n" + OCTAVE_SOLVE)
            env = {"BD_OCTAVE": os.path.abspath(args.octave), "BD_TRAIN": binaries[0], "BD_TEST": binaries[1],
                   "BD_DENSE": "1" if dense else "0", "BD_C": "1", "BD_EPS": "0.02"}
            solve_best = None
            for r in range(args.rounds):
                seconds, peak = svm_bench.run(pin + ["octave-cli", "--norc", "-q", script], log("oct"), env)
                with open(log("oct")) as f:
                    m = re.search(r"solve ([0-9.]+) s objective (-?[0-9.eE+-]+) status (\w+) accuracy ([0-9.]+)",
                                  f.read())
                if not m:
                    sys.exit("linear_bench: the Octave solve printed no result (log: %s)" % log("oct"))
                solve_seconds = float(m.group(1))
                if solve_best is None or solve_seconds < solve_best[0]:
                    solve_best = (solve_seconds, peak, float(m.group(2)), float(m.group(4)))
                print("linear_bench: %s factor struct round %d: %.2f s (%s)" % (name, r + 1, solve_seconds,
                                                                              m.group(3)), flush=True)
            rows.append((name, "boxdescent_solve factor, eps 0.02 (the call)") + solve_best)

    with open(args.table, "w") as out:
        out.write("| case | run | seconds | peak MiB | objective | test accuracy % |\n|---|---|---|---|---|---|\n")
        for name, label, seconds, peak, objective, accuracy in rows:
            out.write("| %s | %s | %.2f | %.0f | %.4f | %.2f |\n" % (name, label, seconds, peak, objective, accuracy))
    print(open(args.table).read())


if __name__ == "__main__":
    main()
