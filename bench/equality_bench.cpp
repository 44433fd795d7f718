// The SVM dual with the offset against the one without, solve against
// solve on the same kernel source: Fashion-MNIST tops (T-shirt, pullover,
// coat, shirt) against the rest, the first N training images scaled to
// [0, 1] and kept dense, RBF gamma 0.015, C 2, eps 1e-3, a 100 MB cache:
//
//   box:      min 0.5 a'Qa - sum a, 0 <= a <= C
//   equality: the same with y'a = 0 (svm-train -s 0's problem)
//
// Run pinned (taskset -c); the two alternate within each round and the
// fastest round of each is kept, so that noise of a shared machine only
// adds time. Prints one line per solve and a table of the best rounds.
//
//   equality_bench [--n 30000] [--threads 1,8] [--rounds 3] [--images FILE] [--labels FILE]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "solver/box_qp.h"
#include "kernel/kernel_source.h"

namespace {

using namespace boxdescent;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "equality_bench: %s\n", what.c_str());
    std::exit(1);
}

// An idx file's bytes after its header, read through gzip.
std::vector<unsigned char> read_idx(const std::string& path, std::vector<std::uint32_t>& shape) {
    const std::string command = "gzip -dc '" + path + "'";
    FILE* f = popen(command.c_str(), "r");
    if (!f) fail("cannot run " + command);
    std::vector<unsigned char> data;
    unsigned char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + got);
    if (pclose(f) != 0 || data.size() < 4) fail("cannot read " + path);
    const int dims = data[3];
    shape.clear();
    for (int d = 0; d < dims; ++d) {
        const unsigned char* p = &data[4 + 4 * d];
        shape.push_back((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]);
    }
    data.erase(data.begin(), data.begin() + 4 + 4 * dims);
    return data;
}

struct figures {
    double seconds = std::numeric_limits<double>::infinity();
    double cpu = std::numeric_limits<double>::infinity();
};

// The process's CPU time: on one thread, the solve's work, which a loaded
// machine inflates less than the wall clock.
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    std::int32_t n = 30000;
    std::vector<int> threads = {1, 8};
    int rounds = 3;
    std::string images = "/usr/share/datasets/fashion-mnist/train-images-idx3-ubyte.gz";
    std::string labels = "/usr/share/datasets/fashion-mnist/train-labels-idx1-ubyte.gz";
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string flag = argv[k], value = argv[k + 1];
        if (flag == "--n") {
            n = std::atoi(value.c_str());
        } else if (flag == "--threads") {
            threads.clear();
            std::stringstream in(value);
            std::string item;
            while (std::getline(in, item, ',')) threads.push_back(std::atoi(item.c_str()));
        } else if (flag == "--rounds") {
            rounds = std::atoi(value.c_str());
        } else if (flag == "--images") {
            images = value;
        } else if (flag == "--labels") {
            labels = value;
        } else {
            fail("unknown flag " + flag);
        }
    }
    std::vector<std::uint32_t> image_shape, label_shape;
    const std::vector<unsigned char> pixels = read_idx(images, image_shape);
    const std::vector<unsigned char> classes = read_idx(labels, label_shape);
    if (image_shape.size() != 3 || label_shape.size() != 1 || std::int64_t(image_shape[0]) < n)
        fail("unexpected idx shapes");
    const std::int64_t dims = std::int64_t(image_shape[1]) * image_shape[2];
    std::vector<double> X(std::size_t(dims) * n), y(n);
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int64_t d = 0; d < dims; ++d) X[std::size_t(i) * dims + d] = pixels[std::size_t(i) * dims + d] / 255.0;
        const int c = classes[i];
        y[i] = (c == 0 || c == 2 || c == 4 || c == 6) ? 1.0 : -1.0;
    }
    sample_matrix S;
    S.dims = dims;
    S.samples = n;
    S.dense = X.data();
    kernel_function f;
    f.gamma = 0.015;
    const kernel_source Q(S, f, y.data(), nullptr);
    const std::vector<double> c(n, -1.0), lb(n, 0.0), ub(n, 2.0);
    qp_equality eq;
    eq.y = y.data();

    std::printf("n %d, %lld dims, rounds %d\n", n, static_cast<long long>(dims), rounds);
    for (const int t : threads) {
        figures best[2];
        for (int round = 0; round < rounds; ++round) {
            // Alternate which goes first from round to round.
            for (int k = 0; k < 2; ++k) {
                const int which = (round + k) % 2;
                std::vector<double> a(n, 0.0);
                qp_options o;
                o.eps = 1e-3;
                o.cache_mb = 100;
                o.threads = t;
                const auto start = std::chrono::steady_clock::now();
                const double cpu_start = cpu_seconds();
                const qp_result r = which == 0 ? solve_box_qp(Q, c.data(), lb.data(), ub.data(), a.data(), o)
                                               : solve_box_qp(Q, c.data(), lb.data(), ub.data(), a.data(), o, eq);
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const double cpu = cpu_seconds() - cpu_start;
                std::printf("threads %d round %d %-8s %8.2f s (cpu %8.2f s)  %s  iterations %lld  objective %.10g  rho %.6g  "
                            "evaluations %.4g  hits %.1f%%\n",
                            t, round, which == 0 ? "box" : "equality", s, cpu, qp_status_name(r.status),
                            static_cast<long long>(r.iterations), r.objective, r.rho, double(r.kernel_evaluations),
                            100 * r.cache_hit_rate);
                std::fflush(stdout);
                best[which].seconds = std::min(best[which].seconds, s);
                best[which].cpu = std::min(best[which].cpu, cpu);
            }
        }
        std::printf("threads %d best: box %.2f s (cpu %.2f s), equality %.2f s (cpu %.2f s), equality / box %.3f "
                    "(cpu %.3f)\n",
                    t, best[0].seconds, best[0].cpu, best[1].seconds, best[1].cpu, best[1].seconds / best[0].seconds,
                    best[1].cpu / best[0].cpu);
    }
    return 0;
}
