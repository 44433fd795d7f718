#!/usr/bin/env python3
"""boxdescent-train against LIBSVM's svm-train, both driven as a user runs them.

Whole runs of the command lines (reading the file included), each pinned with
taskset to fixed cores; the tools alternate within each round and the fastest
round is kept, so the ratios come from one run on the same cores. Wall time
and the child's peak resident memory come from wait4's rusage.

Skips with a message (status 0) when svm-train, svm-predict, taskset or the
Fashion-MNIST files are missing; installs nothing.

Beside them, on request: ThunderSVM's CPU build (--thundersvm), several builds
of ours in one run (--tools LABEL=DIR, repeated), and svm-train once per case
in the background on cores of its own (--rival-cores) where its runs are too
long to repeat in every round.
"""

import argparse
import gzip
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import time

FASHION = "/usr/share/datasets/fashion-mnist"
FASHION_FILES = ("train-images-idx3-ubyte.gz", "train-labels-idx1-ubyte.gz",
                 "t10k-images-idx3-ubyte.gz", "t10k-labels-idx1-ubyte.gz")
# Bump when the converted files change, so that an old scratch folder is redone.
FORMAT_VERSION = "1"
TOPS = {0, 2, 4, 6}  # T-shirt, pullover, coat, shirt
SIZES = (10000, 30000, 60000)  # the first N training images


def skip(reason):
    print("svm_bench: skipped: " + reason)
    sys.exit(0)


def read_idx(path):
    with gzip.open(path, "rb") as f:
        data = f.read()
    magic, = struct.unpack(">I", data[:4])
    dims = magic & 0xFF
    shape = struct.unpack(">" + "I" * dims, data[4:4 + 4 * dims])
    return shape, data[4 + 4 * dims:]


def fashion_lines(images, labels, label_of):
    """LIBSVM lines, pixels scaled to [0, 1], zero pixels left out as LIBSVM's
    own tools write sparse data."""
    (n, rows, cols), pixels = images
    _, classes = labels
    d = rows * cols
    # One string per (index, byte) pair: the conversion is then a join.
    table = [[""] + ["%d:%.6g" % (j + 1, b / 255.0) for b in range(1, 256)] for j in range(d)]
    for i in range(n):
        y = label_of(classes[i])
        if y is None:
            continue
        row = pixels[i * d:(i + 1) * d]
        yield "%d %s\n" % (y, " ".join(table[j][b] for j, b in enumerate(row) if b))


def convert(scratch, sizes):
    stamp = os.path.join(scratch, "converted")
    if os.path.exists(stamp) and open(stamp).read() == FORMAT_VERSION + " " + " ".join(map(str, sizes)):
        return
    os.makedirs(scratch, exist_ok=True)
    start = time.time()
    train = read_idx(os.path.join(FASHION, FASHION_FILES[0]))
    train_labels = read_idx(os.path.join(FASHION, FASHION_FILES[1]))
    test = read_idx(os.path.join(FASHION, FASHION_FILES[2]))
    test_labels = read_idx(os.path.join(FASHION, FASHION_FILES[3]))
    tops = lambda c: 1 if c in TOPS else -1
    pair = lambda c: 1 if c == 0 else (-1 if c == 6 else None)
    outs = [open(os.path.join(scratch, "tops-%d.txt" % n), "w") for n in sizes]
    for i, line in enumerate(fashion_lines(train, train_labels, tops)):
        for n, out in zip(sizes, outs):
            if i < n:
                out.write(line)
    for out in outs:
        out.close()
    with open(os.path.join(scratch, "tops-test.txt"), "w") as out:
        out.writelines(fashion_lines(test, test_labels, tops))
    with open(os.path.join(scratch, "pair-train.txt"), "w") as out:
        out.writelines(fashion_lines(train, train_labels, pair))
    with open(os.path.join(scratch, "pair-test.txt"), "w") as out:
        out.writelines(fashion_lines(test, test_labels, pair))
    # Two Gaussian clouds in 10 dimensions, unit variance, means at -/+0.62 in
    # every coordinate: a Bayes error of about 2.5 %.
    rng = random.Random(20261222)
    for name, n in (("clouds-train.txt", 50000), ("clouds-test.txt", 10000)):
        with open(os.path.join(scratch, name), "w") as out:
            for i in range(n):
                y = 1 if i % 2 == 0 else -1
                out.write("%d %s\n" % (y, " ".join("%d:%.6g" % (j + 1, rng.gauss(0.62 * y, 1.0))
                                                   for j in range(10))))
    with open(stamp, "w") as f:
        f.write(FORMAT_VERSION + " " + " ".join(map(str, sizes)))
    print("svm_bench: converted the data into %s in %.0f s" % (scratch, time.time() - start), flush=True)


VEGA = "/usr/lib/python3/dist-packages/vega_datasets/_data"


def scaled_lines(rows, targets):
    """LIBSVM lines of rows scaled to [0, 1] per feature, as svm-scale would."""
    d = len(rows[0])
    low = [min(r[j] for r in rows) for j in range(d)]
    high = [max(r[j] for r in rows) for j in range(d)]
    for r, y in zip(rows, targets):
        feats = ["%d:%.6g" % (j + 1, (v - low[j]) / (high[j] - low[j])) for j, v in enumerate(r) if high[j] > low[j]]
        yield "%.6g %s\n" % (y, " ".join(feats))


def split_write(scratch, name, lines, test_fraction, seed):
    """A fixed shuffle of the lines into name-train.txt and name-test.txt."""
    lines = list(lines)
    random.Random(seed).shuffle(lines)
    cut = int(len(lines) * (1 - test_fraction))
    with open(os.path.join(scratch, name + "-train.txt"), "w") as out:
        out.writelines(lines[:cut])
    with open(os.path.join(scratch, name + "-test.txt"), "w") as out:
        out.writelines(lines[cut:])


def friedman1(n, seed):
    """Friedman's first regression problem: ten uniform features on [0, 1], five
    of them used, y = 10 sin(pi x1 x2) + 20 (x3 - 1/2)^2 + 10 x4 + 5 x5 + N(0, 1).
    Its mean is about 14.4: a level that a model without offset must carry."""
    rng = random.Random(seed)
    for _ in range(n):
        x = [rng.random() for _ in range(10)]
        y = (10 * math.sin(math.pi * x[0] * x[1]) + 20 * (x[2] - 0.5) ** 2 + 10 * x[3] + 5 * x[4]
             + rng.gauss(0.0, 1.0))
        yield "%.6g %s\n" % (y, " ".join("%d:%.6g" % (j + 1, v) for j, v in enumerate(x)))


def friedman(which, n, seed):
    """Friedman's second and third problems (four features, scaled here to
    [0, 1]): #2 y = sqrt(x1^2 + (x2 x3 - 1/(x2 x4))^2) / 100 + N(0, 0.1^2),
    #3 y = atan((x2 x3 - 1/(x2 x4)) / x1) + N(0, 0.1^2), x1 on [0, 100], x2 on
    [40 pi, 560 pi], x3 on [0, 1], x4 on [1, 11]."""
    rng = random.Random(seed)
    for _ in range(n):
        u = [rng.random() for _ in range(4)]
        x1, x2, x3, x4 = 100 * u[0], 40 * math.pi + 520 * math.pi * u[1], u[2], 1 + 10 * u[3]
        inner = x2 * x3 - 1 / (x2 * x4)
        y = math.sqrt(x1 * x1 + inner * inner) / 100 if which == 2 else math.atan(inner / max(x1, 1e-12))
        y += rng.gauss(0.0, 0.1)
        yield "%.6g %s\n" % (y, " ".join("%d:%.6g" % (j + 1, v) for j, v in enumerate(u)))


def friedman1_classes(n, seed, one_class=False):
    """Friedman #1's features labelled by whether y is above 14.4 (about its
    median): a two-class set; one_class: the +1 samples alone."""
    for line in friedman1(n, seed):
        y, rest = line.split(" ", 1)
        label = 1 if float(y) > 14.4 else -1
        if one_class and label < 0:
            continue
        yield "%d %s" % (label, rest)


def convert_kinds(scratch):
    """The regression, probability and class-weight sets, when their sources exist."""
    made = []
    cars = os.path.join(VEGA, "cars.json")
    if os.path.exists(cars):
        rows, ys = [], []
        for c in json.load(open(cars)):
            keys = ("Cylinders", "Displacement", "Horsepower", "Weight_in_lbs", "Acceleration")
            if c["Miles_per_Gallon"] is None or any(c[k] is None for k in keys):
                continue
            origin = [float(c["Origin"] == o) for o in ("USA", "Europe", "Japan")]
            rows.append([float(c[k]) for k in keys] + [float(c["Year"][:4])] + origin)
            ys.append(float(c["Miles_per_Gallon"]))
        split_write(scratch, "cars", scaled_lines(rows, ys), 0.3, 1)
        made.append("cars")
    weather = os.path.join(VEGA, "seattle-weather.csv")
    if os.path.exists(weather):
        rows, ys = [], []
        kinds = ("drizzle", "rain", "sun", "snow", "fog")
        with open(weather) as f:
            next(f)
            for line in f:
                date, rain, tmax, tmin, wind, kind = line.strip().split(",")
                day = time.strptime(date, "%Y/%m/%d").tm_yday
                angle = 2 * math.pi * day / 365.25
                rows.append([float(rain), float(tmin), float(wind), math.sin(angle), math.cos(angle)]
                            + [float(kind == k) for k in kinds])
                ys.append(float(tmax))
        split_write(scratch, "weather", scaled_lines(rows, ys), 0.3, 2)
        made.append("weather")
    iris = os.path.join(VEGA, "iris.json")
    if os.path.exists(iris):
        names = {"setosa": 1, "versicolor": 2, "virginica": 3}
        rows, ys = [], []
        for r in json.load(open(iris)):
            rows.append([r["sepalLength"], r["sepalWidth"], r["petalLength"], r["petalWidth"]])
            ys.append(names[r["species"]])
        split_write(scratch, "iris", scaled_lines(rows, ys), 0.3, 3)
        made.append("iris")
    train = read_idx(os.path.join(FASHION, FASHION_FILES[0]))
    train_labels = read_idx(os.path.join(FASHION, FASHION_FILES[1]))
    test = read_idx(os.path.join(FASHION, FASHION_FILES[2]))
    test_labels = read_idx(os.path.join(FASHION, FASHION_FILES[3]))
    # All ten classes, the first 4,000 training images and 2,000 test images.
    ten = list(fashion_lines(train, train_labels, lambda c: c))
    with open(os.path.join(scratch, "fashion10-train.txt"), "w") as out:
        out.writelines(ten[:4000])
    with open(os.path.join(scratch, "fashion10-test.txt"), "w") as out:
        out.writelines(list(fashion_lines(test, test_labels, lambda c: c))[:2000])
    # T-shirts (1) against shirts (2), the shirts thinned to one in ten: a rare class of about 9 %.
    for name, images, labels in (("rare-train.txt", train, train_labels), ("rare-test.txt", test, test_labels)):
        seen = [0]

        def thin(c):
            if c == 0:
                return 1
            if c != 6:
                return None
            seen[0] += 1
            return 2 if seen[0] % 10 == 0 else None
        lines = list(fashion_lines(images, labels, thin))
        with open(os.path.join(scratch, name), "w") as out:
            out.writelines(lines[:6000] if name.startswith("rare-train") else lines)
    with open(os.path.join(scratch, "friedman1-train.txt"), "w") as out:
        out.writelines(friedman1(20000, 4))
    with open(os.path.join(scratch, "friedman1-test.txt"), "w") as out:
        out.writelines(friedman1(5000, 5))
    for which in (2, 3):
        with open(os.path.join(scratch, "friedman%d-train.txt" % which), "w") as out:
            out.writelines(friedman(which, 20000, 4 + 10 * which))
        with open(os.path.join(scratch, "friedman%d-test.txt" % which), "w") as out:
            out.writelines(friedman(which, 5000, 5 + 10 * which))
    with open(os.path.join(scratch, "friedman1c-train.txt"), "w") as out:
        out.writelines(friedman1_classes(20000, 4))
    with open(os.path.join(scratch, "friedman1c-test.txt"), "w") as out:
        out.writelines(friedman1_classes(5000, 5))
    with open(os.path.join(scratch, "friedman1o-train.txt"), "w") as out:
        out.writelines(list(friedman1_classes(40000, 6, one_class=True))[:20000])
    return made


def values_of(path, probability):
    """The labels or values of a prediction file; with probabilities, also each row's."""
    with open(path) as f:
        lines = f.read().split("\n")
    if not probability:
        return [float(l) for l in lines if l], None
    header = lines[0].split()[1:]
    rows = [l.split() for l in lines[1:] if l]
    return [float(r[0]) for r in rows], (header, [[float(v) for v in r[1:]] for r in rows])


def run_kinds(args, scratch, one_core, train_tool, predict_tool):
    """Regression, probabilities, class weights and precomputed kernels, one
    thread against svm-train, interleaved, best of the rounds."""
    made = convert_kinds(scratch)
    heart = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "data", "heart_scale.txt")
    f = lambda name: os.path.join(scratch, name)
    # name, kind, train, test, flags (both tools), flags of ours only, rounds
    cases = []
    if "cars" in made:
        cases.append(("cars", "svr", f("cars-train.txt"), f("cars-test.txt"), "-s 3 -c 10 -g 0.5 -p 0.1", 5))
    if "weather" in made:
        cases.append(("weather", "svr", f("weather-train.txt"), f("weather-test.txt"), "-s 3 -c 10 -g 0.5 -p 0.1", 5))
    cases.append(("friedman1-20k", "svr", f("friedman1-train.txt"), f("friedman1-test.txt"),
                  "-s 3 -c 10 -g 0.5 -p 0.5", 2))
    for which in (2, 3):
        cases.append(("friedman%d-20k" % which, "svr", f("friedman%d-train.txt" % which),
                      f("friedman%d-test.txt" % which), "-s 3 -c 10 -g 0.5 -p 0.05", 2))
    cases.append(("nu-svr-friedman1-20k", "svr", f("friedman1-train.txt"), f("friedman1-test.txt"),
                  "-s 4 -c 10 -g 0.5 -n 0.3", 2))
    cases.append(("nu-svc-friedman1-20k", "classes", f("friedman1c-train.txt"), f("friedman1c-test.txt"),
                  "-s 1 -g 0.5 -n 0.3", 2))
    cases.append(("one-class-friedman1-20k", "classes", f("friedman1o-train.txt"), f("friedman1c-test.txt"),
                  "-s 2 -g 0.5 -n 0.1", 2))
    cases.append(("heart-b1", "prob", heart, heart, "-b 1", 5))
    cases.append(("rare-b1", "prob", f("rare-train.txt"), f("rare-test.txt"), "-b 1 -g 0.01", 2))
    if "iris" in made:
        cases.append(("iris-b1", "prob", f("iris-train.txt"), f("iris-test.txt"), "-b 1 -c 10", 5))
    cases.append(("fashion10-4k-b1", "prob", f("fashion10-train.txt"), f("fashion10-test.txt"), "-b 1 -g 0.01 -c 4", 2))
    cases.append(("rare", "weights", f("rare-train.txt"), f("rare-test.txt"), "-g 0.01", 2))
    cases.append(("rare-w2_5", "weights", f("rare-train.txt"), f("rare-test.txt"), "-g 0.01 -w2 5", 2))
    if args.cases != "all":
        wanted = args.cases.split(",")
        cases = [c for c in cases if c[0] in wanted]
    configs = (("ours-1", [train_tool, "-j", "1"], [predict_tool]), ("svm-train", ["svm-train"], ["svm-predict"]))
    # As root, the timed runs take real-time priority on their core, so that
    # other work on a shared machine does not preempt them.
    realtime = shutil.which("chrt") is not None and os.geteuid() == 0
    pin = (["chrt", "-f", "10"] if realtime else []) + ["taskset", "-c", one_core]
    rows = []
    load_before = os.getloadavg()[0]
    for name, kind, train_file, test_file, flags, rounds in cases:
        rounds = max(1, int(round(rounds * args.rounds)))
        truth = labels_of(test_file)
        best = {}
        probability = "-b 1" in flags
        for r in range(rounds):
            for config, train, predict in (configs if r % 2 == 0 else configs[::-1]):
                model = f("%s.%s.model" % (name, config))
                output = f("%s.%s.out" % (name, config))
                log = f("%s.%s" % (name, config))
                t_train, _ = run(pin + train + ["-q"] + flags.split() + [train_file, model], log + ".train.log", {})
                run(pin + predict + ["-q"] + (["-b", "1"] if probability else [])
                    + [test_file, model, output], log + ".predict.log", {})
                predicted, probs = values_of(output, probability)
                if kind == "svr":
                    metric = sum((p - t) ** 2 for p, t in zip(predicted, truth)) / len(truth)
                elif kind == "classes":
                    metric = 100.0 * sum(p == t for p, t in zip(predicted, truth)) / len(truth)
                elif kind == "weights":
                    rare = [p for p, t in zip(predicted, truth) if t == 2]
                    metric = 100.0 * sum(p == 2 for p in rare) / len(rare)
                else:
                    header, table = probs
                    loss = 0.0
                    for t, row in zip(truth, table):
                        loss -= math.log(max(row[header.index("%g" % t)], 1e-15))
                    metric = loss / len(truth)
                accuracy = 100.0 * sum(p == t for p, t in zip(predicted, truth)) / len(truth)
                print("svm_bench: %-16s %-9s round %d/%d: train %7.2f s, %s %.4f, accuracy %.2f %%"
                      % (name, config, r + 1, rounds, t_train, {"svr": "mse", "weights": "rare recall",
                                                                "prob": "log loss", "classes": "accuracy"}[kind],
                         metric, accuracy),
                      flush=True)
                old = best.get(config)
                best[config] = dict(train=min(t_train, old["train"]) if old else t_train, metric=metric,
                                    accuracy=accuracy)
        ref = best["svm-train"]
        for config, _, _ in configs:
            b = best[config]
            rows.append((name, kind, config, rounds, b["train"], b["metric"], b["accuracy"], b["train"] / ref["train"],
                         b["metric"] / ref["metric"] if ref["metric"] else float("nan")))
    with open(args.table, "w") as out:
        out.write("# the new kinds against svm-train, one thread each: whole runs, best of `rounds`, times in s\n")
        out.write("# metric: test mse (svr), test log loss (prob), rare-class recall in % (weights), "
                  "test accuracy in % (classes; one-class: +1 for y above 14.4); "
                  "ratios against svm-train's in the same run\n")
        out.write("# core %s%s; load average %.1f before, %.1f after, of %d cores (a shared machine)\n"
                  % (one_core, ", real-time priority (chrt -f 10)" if realtime else "", load_before,
                     os.getloadavg()[0], os.cpu_count()))
        out.write("# case kind config rounds train_s metric accuracy time_ratio metric_ratio\n")
        for row in rows:
            out.write("%s %s %s %d %.3f %.5f %.2f %.4f %.4f\n" % row)
    print("svm_bench: table in " + args.table)
    with open(args.table) as fh:
        sys.stdout.write(fh.read())


def count_features(path):
    n, d, nnz = 0, 0, 0
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) > 1:
                d = max(d, int(parts[-1].split(":")[0]))
            nnz += len(parts) - 1
            n += 1
    return n, d, nnz


def labels_of(path):
    with open(path) as f:
        return [float(line.split(None, 1)[0]) for line in f if line.strip()]


def run(cmd, log, env):
    """Wall seconds and peak resident MiB of one child; a failure stops the bench.
    The peak comes from /usr/bin/time when it is there: a child forked from
    this interpreter would count the interpreter's own pages in its rusage."""
    timed = os.access("/usr/bin/time", os.X_OK)
    peak_file = log + ".peak"
    if timed:
        cmd = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + cmd
    start = time.perf_counter()
    with open(log, "w") as out:
        child = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, env=dict(os.environ, **env))
        _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("svm_bench: %s failed with status %d (log: %s)" % (" ".join(cmd), code, log))
    if timed:
        with open(peak_file) as f:
            return seconds, int(f.read().split()[-1]) / 1024.0
    return seconds, usage.ru_maxrss / 1024.0


def start_rivals(cases, cores, prefix, scratch):
    """svm-train once per case, in the background: case i on the i-th of the
    cores (modulo their number), each core's cases one after the other. The
    rows come back through the returned threads' .rows."""
    import threading
    queues = {}
    for i, case in enumerate(cases):
        queues.setdefault(cores[i % len(cores)], []).append(case)
    threads = []

    def work(core, queue, rows):
        for name, train_file, test_file, flags, _ in queue:
            model = os.path.join(scratch, "%s.svm-train.model" % name)
            output = os.path.join(scratch, "%s.svm-train.out" % name)
            log = os.path.join(scratch, "%s.svm-train" % name)
            try:
                t_train, m_train = run(prefix + ["taskset", "-c", core, "svm-train", "-q"] + flags
                                       + [train_file, model], log + ".train.log", {})
                t_pred, m_pred = run(prefix + ["taskset", "-c", core, "svm-predict", "-q", test_file, model, output],
                                     log + ".predict.log", {})
                accuracy, sv = accuracy_of(output, labels_of(test_file)), total_sv(model)
            except SystemExit as e:
                rows[name] = str(e)
                return
            print("svm_bench: %-12s %-14s on core %s: train %7.2f s %6.0f MiB, predict %6.2f s, %.2f %%"
                  % (name, "svm-train", core, t_train, m_train, t_pred, accuracy), flush=True)
            rows[name] = dict(train=t_train, predict=t_pred, train_mib=m_train, predict_mib=m_pred,
                              accuracy=accuracy, sv=sv, threads=1, rounds=1)

    for core, queue in queues.items():
        rows = {}
        t = threading.Thread(target=work, args=(core, queue, rows))
        t.rows = rows
        t.start()
        threads.append(t)
    return threads


def accuracy_of(output, truth):
    """Per cent of the predicted labels in output that match truth."""
    predicted = labels_of(output)
    if len(predicted) != len(truth):
        sys.exit("svm_bench: %s holds %d labels for %d samples" % (output, len(predicted), len(truth)))
    return 100.0 * sum(p == t for p, t in zip(predicted, truth)) / len(truth)


def total_sv(model):
    with open(model) as f:
        for line in f:
            if line.startswith("total_sv "):
                return int(line.split()[1])
    sys.exit("svm_bench: no total_sv in " + model)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--convert":
        convert(sys.argv[2], SIZES)
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tools", required=True, action="append",
                        help="folder of boxdescent-train and boxdescent-predict; LABEL=DIR, repeated, "
                             "runs several builds side by side (configs ours-1:LABEL, ...)")
    parser.add_argument("--scratch", required=True, help="folder for the converted data and the models")
    parser.add_argument("--table", required=True, help="the results table to write")
    parser.add_argument("--cases", default="all",
                        help="comma-separated case names, or all (the held-out cases run only when named)")
    parser.add_argument("--cores", default="0-7", help="first-last core: one-thread runs on the first")
    parser.add_argument("--one-core", type=int, help="the core of one-thread runs (default: the first of --cores)")
    parser.add_argument("--threads", type=int, default=8, help="threads of the threaded runs")
    parser.add_argument("--cache", type=int, default=100, help="our -m; svm-train also runs at it when not 100")
    parser.add_argument("--rounds", type=float, default=1.0, help="scales every case's rounds")
    parser.add_argument("--kinds", action="store_true",
                        help="regression, probabilities and class weights instead of the classifier's cases")
    parser.add_argument("--thundersvm", help="folder of a CPU build of thundersvm-train and thundersvm-predict: "
                                             "configs thunder-1 and thunder-N")
    parser.add_argument("--configs", help="comma-separated configs to run (names without :LABEL; default all); "
                                          "svm-train always runs")
    parser.add_argument("--once", default="", help="comma-separated configs that run in the first round only")
    parser.add_argument("--rival-cores", help="comma-separated cores: svm-train runs once per case there, "
                                              "in the background while the others take their rounds")
    parser.add_argument("--realtime", action="store_true",
                        help="every run under chrt -f 10, so that other work on its cores waits")
    parser.add_argument("--note", action="append", default=[], help="a line for the table's header")
    args = parser.parse_args()

    for tool, package in (("svm-train", "libsvm-tools"), ("svm-predict", "libsvm-tools"), ("taskset", "util-linux")):
        if shutil.which(tool) is None:
            skip("%s not found (Debian: %s)" % (tool, package))
    for name in FASHION_FILES:
        if not os.path.exists(os.path.join(FASHION, name)):
            skip("%s not found (Debian: dataset-fashion-mnist)" % os.path.join(FASHION, name))
    builds = []  # label, training and prediction programs
    for entry in args.tools:
        label, folder = entry.split("=", 1) if "=" in entry else ("", entry)
        builds.append((label, os.path.join(folder, "boxdescent-train"), os.path.join(folder, "boxdescent-predict")))
    if len(builds) > 1 and not all(label for label, _, _ in builds):
        sys.exit("svm_bench: with several --tools, each needs a LABEL=")
    programs = [p for _, train, predict in builds for p in (train, predict)]
    if args.thundersvm:
        programs += [os.path.join(args.thundersvm, "thundersvm-" + p) for p in ("train", "predict")]
    if args.realtime and shutil.which("chrt") is None:
        sys.exit("svm_bench: --realtime needs chrt (Debian: util-linux)")
    for program in programs:
        if not os.access(program, os.X_OK):
            sys.exit("svm_bench: %s is not built" % program)
    train_tool, predict_tool = builds[0][1], builds[0][2]

    first, last = (int(c) for c in args.cores.split("-"))
    if last - first + 1 < args.threads:
        sys.exit("svm_bench: --cores %s holds fewer than %d cores" % (args.cores, args.threads))
    one_core = str(first if args.one_core is None else args.one_core)
    many_cores = "%d-%d" % (first, first + args.threads - 1)
    prefix = ["chrt", "-f", "10"] if args.realtime else []

    scratch = os.path.abspath(args.scratch)
    if args.kinds:
        os.makedirs(scratch, exist_ok=True)
        os.makedirs(os.path.dirname(os.path.abspath(args.table)), exist_ok=True)
        run_kinds(args, scratch, one_core, train_tool, predict_tool)
        return
    sizes = SIZES
    # In a child process: the conversion's memory then stays out of every
    # measured child's rusage.
    converter = subprocess.run([sys.executable, os.path.abspath(__file__), "--convert", scratch])
    if converter.returncode != 0:
        sys.exit("svm_bench: the conversion failed")
    heart = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "data", "heart_scale.txt")
    # name, training file, test file, kernel flags, rounds (the big ones take minutes per svm-train run)
    cases = [("heart", heart, heart, [], 5)]
    for n, rounds in zip(sizes, (3, 2, 1)):
        cases.append(("tops-%dk" % (n // 1000), os.path.join(scratch, "tops-%d.txt" % n),
                      os.path.join(scratch, "tops-test.txt"), ["-g", "0.01", "-c", "1"], rounds))
    cases.append(("tshirt-shirt", os.path.join(scratch, "pair-train.txt"), os.path.join(scratch, "pair-test.txt"),
                  ["-g", "0.01", "-c", "1"], 2))
    cases.append(("clouds-50k", os.path.join(scratch, "clouds-train.txt"), os.path.join(scratch, "clouds-test.txt"),
                  ["-g", "0.1", "-c", "1"], 2))
    # The same images at the held-out parameters the targets are set at.
    held_out = [("heldout-%dk" % (n // 1000), os.path.join(scratch, "tops-%d.txt" % n),
                 os.path.join(scratch, "tops-test.txt"), ["-g", "0.015", "-c", "2"], rounds)
                for n, rounds in ((30000, 3), (60000, 2))]
    if args.cases != "all":
        wanted = args.cases.split(",")
        unknown = set(wanted) - {c[0] for c in cases + held_out}
        if unknown:
            sys.exit("svm_bench: unknown cases: " + ", ".join(sorted(unknown)))
        cases = [c for c in cases + held_out if c[0] in wanted]

    # name, kind, cores, extra training flags, threads, environment, training and prediction programs
    threaded = ["-j", str(args.threads), "-m", str(args.cache)]
    configs = []
    for label, train, predict in builds:
        tag = ":" + label if label else ""
        configs += [("ours-1" + tag, "ours", one_core, ["-j", "1", "-m", str(args.cache)], 1, {}, train, predict),
                    ("ours-%d" % args.threads + tag, "ours", many_cores, threaded, args.threads, {}, train, predict),
                    # Threads that sleep at a barrier instead of spinning: on
                    # cores that other work shares, a spinning team waits out
                    # its descheduled members at every parallel region.
                    ("ours-%dp" % args.threads + tag, "ours", many_cores, threaded, args.threads,
                     {"OMP_WAIT_POLICY": "passive"}, train, predict)]
    if args.thundersvm:
        # Its -o sets the training's threads; its predictor takes OpenMP's.
        for threads, cores in ((1, one_core), (args.threads, many_cores)):
            configs.append(("thunder-%d" % threads, "thunder", cores, ["-o", str(threads)], threads,
                            {"OMP_NUM_THREADS": str(threads)}, os.path.join(args.thundersvm, "thundersvm-train"),
                            os.path.join(args.thundersvm, "thundersvm-predict")))
    libsvm = ("svm-train", "libsvm", one_core, [], 1, {}, "svm-train", "svm-predict")
    configs.append(libsvm)
    if args.cache != 100:
        configs.append(("svm-train-m%d" % args.cache, "libsvm", one_core, ["-m", str(args.cache)], 1, {},
                        "svm-train", "svm-predict"))
    if args.configs:
        wanted = set(args.configs.split(",")) | {"svm-train"}
        configs = [c for c in configs if c[0].split(":")[0] in wanted]
    once = set(args.once.split(",")) - {""}
    rivals = []
    load_before = os.getloadavg()[0]
    os.makedirs(os.path.dirname(os.path.abspath(args.table)), exist_ok=True)
    if args.rival_cores:
        configs.remove(libsvm)
        rivals = start_rivals(cases, args.rival_cores.split(","), prefix, scratch)

    results = []
    for name, train_file, test_file, flags, rounds in cases:
        rounds = max(1, int(round(rounds * args.rounds)))
        n, d, nnz = count_features(train_file)
        truth = labels_of(test_file)
        best = {}
        for r in range(rounds):
            # Alternate the order too, so that neither tool always runs first.
            order = [c for c in configs if r == 0 or c[0].split(":")[0] not in once]
            for config, kind, cores, extra, threads, env, train_program, predict_program in \
                    (order if r % 2 == 0 else order[::-1]):
                model = os.path.join(scratch, "%s.%s.model" % (name, config))
                output = os.path.join(scratch, "%s.%s.out" % (name, config))
                log = os.path.join(scratch, "%s.%s" % (name, config))
                train = [train_program, "-q"] + flags + extra + [train_file, model]
                if kind == "ours":
                    predict = [predict_program, "-q", "-j", str(threads), test_file, model, output]
                elif kind == "thunder":
                    predict = [predict_program, test_file, model, output]
                else:
                    predict = [predict_program, "-q", test_file, model, output]
                t_train, m_train = run(prefix + ["taskset", "-c", cores] + train, log + ".train.log", env)
                t_pred, m_pred = run(prefix + ["taskset", "-c", cores] + predict, log + ".predict.log", env)
                accuracy = accuracy_of(output, truth)
                print("svm_bench: %-12s %-14s round %d/%d: train %7.2f s %6.0f MiB, predict %6.2f s, %.2f %%"
                      % (name, config, r + 1, rounds, t_train, m_train, t_pred, accuracy), flush=True)
                old = best.get(config)
                best[config] = dict(train=min(t_train, old["train"]) if old else t_train,
                                    predict=min(t_pred, old["predict"]) if old else t_pred,
                                    train_mib=min(m_train, old["train_mib"]) if old else m_train,
                                    predict_mib=min(m_pred, old["predict_mib"]) if old else m_pred,
                                    accuracy=accuracy, sv=total_sv(model), threads=threads,
                                    rounds=old["rounds"] + 1 if old else 1)
        results.append((name, n, d, nnz, best))
    for t in rivals:
        t.join()
        for name, row in t.rows.items():
            if isinstance(row, str):
                sys.exit(row)
            next(best for case, _, _, _, best in results if case == name)["svm-train"] = row
    if rivals:
        configs.append(libsvm)

    rows = []
    for name, n, d, nnz, best in results:
        reference = best["svm-train"]
        # Dense doubles when a quarter of the entries are present, as the trainer stores them.
        data_mib = (n * d * 8 if nnz >= 0.25 * n * d else nnz * 12 + (d + 1) * 8) / 2.0**20
        for config, kind, *_ in configs:
            b = best[config]
            rows.append((name, n, d, config, b["threads"], b["rounds"], b["train"], b["predict"], b["accuracy"],
                         b["sv"], b["train_mib"], b["predict_mib"], b["train"] / reference["train"],
                         b["accuracy"] - reference["accuracy"],
                         data_mib + args.cache + 50 if kind == "ours" else float("nan")))

    with open(args.table, "w") as out:
        out.write("# boxdescent-train against svm-train: whole runs, best of `rounds`; times in s, memory in MiB\n")
        out.write("# ratio: training time over svm-train's at its defaults in the same run; dacc: accuracy minus "
                  "its, in points; budget: data + cache + 50 MiB\n")
        # Other work on the machine shows here: the threaded runs feel it first.
        out.write("# cores %s (one-thread runs on %s)%s; load average %.1f before, %.1f after, of %d cores\n"
                  % (many_cores, one_core, ", under chrt -f 10" if args.realtime else "", load_before,
                     os.getloadavg()[0], os.cpu_count()))
        if rivals:
            out.write("# svm-train: one run per case on core(s) %s, beside the others' rounds\n" % args.rival_cores)
        for label, train, _ in builds:
            if label:
                out.write("# ours:%s is %s\n" % (label, os.path.dirname(train)))
        for note in args.note:
            out.write("# %s\n" % note)
        out.write("# case N features config threads rounds train_s predict_s accuracy sv train_mib predict_mib "
                  "ratio dacc budget_mib\n")
        for row in rows:
            out.write("%s %d %d %s %d %d %.3f %.3f %.2f %d %.1f %.1f %.4f %.2f %.1f\n" % row)
    print("svm_bench: table in " + args.table)
    with open(args.table) as f:
        sys.stdout.write(f.read())


if __name__ == "__main__":
    main()
