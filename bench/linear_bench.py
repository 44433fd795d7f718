#!/usr/bin/env python3
"""Linear SVMs: boxdescent-train -t 0 and boxdescent_solve's factor struct
against LIBLINEAR's liblinear-train (-s 3 and -s 1, no bias), both as a user
runs them.

Whole runs of the command lines (reading the file included), pinned with
taskset to one core, at real-time priority (chrt -f 10) where that is
allowed, so that other work does not take the core; the tools alternate
within each round, in reversed order every other round, and the fastest
round is kept. Wall time and peak resident memory as svm_bench.py takes
them; svm-train -t 0 runs on the cases named by --svm-train. The -s 1
problems go through boxdescent_solve in Octave, timed around the call (the
data are loaded before, from a binary copy), against LIBLINEAR's whole run
(its reading, about a tenth of it, included).

Writes the table in Markdown and, beside it with .dat, the same rows for
bench/linear_bench.gp.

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
    parser.add_argument("--core", type=int, default=8, help="the core of every run")
    parser.add_argument("--svm-train", default="tops-10k",
                        help="comma-separated cases where svm-train -t 0 runs too (it takes minutes beyond 10,000)")
    parser.add_argument("--solve-eps", default="0.001",
                        help="comma-separated eps of the boxdescent_solve runs (with --octave)")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    for tool, package in (("liblinear-train", "liblinear-tools"), ("liblinear-predict", "liblinear-tools"),
                          ("svm-train", "libsvm-tools"), ("svm-predict", "libsvm-tools"), ("taskset", "util-linux")):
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

    cases = [("tops-10k", 10000, "tops-10000.txt", "tops-test.txt", True),
             ("tops-30k", 30000, "tops-30000.txt", "tops-test.txt", True),
             ("tops-60k", 60000, "tops-60000.txt", "tops-test.txt", True),
             ("text-100k", 100000, "text-train.txt", "text-test.txt", False)]
    wanted = args.cases.split(",")
    cases = [c for c in cases if c[0] in wanted]
    # Real-time priority on the core where it may be had (as root), so that
    # other work on the machine does not take the core from a timed run.
    pin = ["taskset", "-c", str(args.core)]
    if shutil.which("chrt") and subprocess.run(["chrt", "-f", "10", "true"]).returncode == 0:
        pin = ["chrt", "-f", "10"] + pin
    rows = []
    for name, n, train_name, test_name, dense in cases:
        train, test = os.path.join(scratch, train_name), os.path.join(scratch, test_name)
        log = lambda tag: os.path.join(scratch, "%s.%s.log" % (name, tag))
        model = lambda tag: os.path.join(scratch, "%s.%s.model" % (name, tag))
        # label: (command, tag, kind); kind: ll (LIBLINEAR), ours, svm (svm-train), solve (Octave)
        runs = {
            "liblinear-train -s 3 -B -1 -c 1": (pin + ["liblinear-train", "-s", "3", "-B", "-1", "-c", "1", train,
                                                       model("ll3")], "ll3", "ll"),
            "boxdescent-train -t 0 -c 1 (eps 1e-3)": (pin + [train_tool, "-o", "0", "-t", "0", "-c", "1", train, model("e3")],
                                                      "e3", "ours"),
            "boxdescent-train -t 0 -c 1 -e 0.02": (pin + [train_tool, "-o", "0", "-t", "0", "-c", "1", "-e", "0.02", train,
                                                          model("e2")], "e2", "ours"),
        }
        if name in args.svm_train.split(","):
            runs["svm-train -t 0 -c 1"] = (pin + ["svm-train", "-t", "0", "-c", "1", train, model("svm")], "svm", "svm")
        runs["liblinear-train -s 1 -B -1 -c 1"] = (pin + ["liblinear-train", "-s", "1", "-B", "-1", "-c", "1", train,
                                                          model("ll1")], "ll1", "ll")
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
            for eps in args.solve_eps.split(","):
                env = {"BD_OCTAVE": os.path.abspath(args.octave), "BD_TRAIN": binaries[0], "BD_TEST": binaries[1],
                       "BD_DENSE": "1" if dense else "0", "BD_C": "1", "BD_EPS": eps}
                tag = "oct" + eps
                runs["boxdescent_solve factor struct, eps %s (the call)" % eps] = (
                    pin + ["octave-cli", "--norc", "-q", script], tag, "solve", env)
        best = {}
        for r in range(args.rounds):
            # Alternating, in reversed order every other round.
            order = list(runs.items())
            if r % 2:
                order.reverse()
            for label, run_args in order:
                cmd, tag, kind = run_args[:3]
                seconds, peak = svm_bench.run(cmd, log(tag), run_args[3] if len(run_args) > 3 else {})
                extra = None
                if kind == "solve":
                    with open(log(tag)) as f:
                        m = re.search(r"solve ([0-9.]+) s objective (-?[0-9.eE+-]+) status (\w+) accuracy ([0-9.]+)",
                                      f.read())
                    if not m:
                        sys.exit("linear_bench: the Octave solve printed no result (log: %s)" % log(tag))
                    seconds, extra = float(m.group(1)), (float(m.group(2)), float(m.group(4)), m.group(3))
                old = best.get(label)
                if old is None or seconds < old[0]:
                    best[label] = (seconds, peak if old is None else max(peak, old[1]), extra)
                else:
                    best[label] = (old[0], max(peak, old[1]), old[2])
                print("linear_bench: %s %s round %d: %.2f s, %.0f MiB" % (name, label, r + 1, seconds, peak),
                      flush=True)
        for label, run_args in runs.items():
            cmd, tag, kind = run_args[:3]
            seconds, peak, extra = best[label]
            if kind == "ll":
                objective = objective_of(log(tag), r"Objective value = (-?[0-9.eE+-]+)")
                accuracy = predict(["liblinear-predict", test, model(tag), model(tag) + ".out"], log(tag + "-p"))
            elif kind == "svm":
                objective = objective_of(log(tag), r"obj = (-?[0-9.eE+-]+),")
                accuracy = predict(["svm-predict", test, model(tag), model(tag) + ".out"], log(tag + "-p"))
            elif kind == "ours":
                objective = objective_of(log(tag), r"objective (-?[0-9.eE+-]+), ")
                accuracy = predict([predict_tool, test, model(tag), model(tag) + ".out"], log(tag + "-p"))
            else:
                objective, accuracy, status = extra
                label += ", " + status
                peak = float("nan")  # the Octave process, data held twice: not comparable
            rows.append((name, n, tag, label, seconds, peak, objective, accuracy))

    with open(args.table, "w") as out:
        out.write("| case | run | seconds | peak MiB | dual objective | test accuracy % |\n|---|---|---|---|---|---|\n")
        for name, n, tag, label, seconds, peak, objective, accuracy in rows:
            out.write("| %s | %s | %.2f | %s | %.4f | %.2f |\n" % (name, label, seconds,
                                                                  "" if math.isnan(peak) else "%.0f" % peak,
                                                                  objective, accuracy))
    # The same rows for plotting: case N tag seconds peak objective accuracy.
    with open(os.path.splitext(args.table)[0] + ".dat", "w") as out:
        out.write("# case N run seconds peak_mib objective accuracy\n")
        for name, n, tag, label, seconds, peak, objective, accuracy in rows:
            out.write("%s %d %s %.3f %.0f %.6f %.2f\n" % (name, n, tag, seconds, 0 if math.isnan(peak) else peak,
                                                          objective, accuracy))
    print(open(args.table).read())


if __name__ == "__main__":
    main()
