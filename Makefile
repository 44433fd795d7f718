# Front door: `make` builds every deliverable whose toolchain is present into
# dist/, `make test` builds and runs every test, `make demo` runs the main job.
BUILD := build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Every build the Makefile configures treats a compiler warning as an error.
CMAKE_CONFIGURE := cmake -Wno-dev -DBOXDESCENT_WERROR=ON
# Components whose missing toolchain is an error rather than a skip (CI sets
# it); CMake checks them when it configures the release build.
BOXDESCENT_REQUIRE ?=

.PHONY: all test demo package bench bench-svm bench-svm-heldout bench-svm-kinds bench-linear bench-plot release asan tsan fuzz fuzz-build fuzz-test coverage clean

all: release
	cmake --install $(BUILD)/release --prefix dist > /dev/null
	@grep -h "^-- skipped: " $(BUILD)/release.configure.log | sed "s/^-- //" || true
	@echo "dist/ holds:"; find dist -type f | sort | sed 's/^/  /'

release:
	@mkdir -p $(BUILD)
	$(CMAKE_CONFIGURE) -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release \
	  -DBOXDESCENT_REQUIRE="$(BOXDESCENT_REQUIRE)" > $(BUILD)/release.configure.log 2>&1 \
	  || { cat $(BUILD)/release.configure.log; exit 1; }
	cmake --build $(BUILD)/release -j $(JOBS)

# Unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	@mkdir -p $(BUILD)
	$(CMAKE_CONFIGURE) -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug \
	  -DBOXDESCENT_SANITIZE=address,undefined > $(BUILD)/asan.configure.log 2>&1 \
	  || { cat $(BUILD)/asan.configure.log; exit 1; }
	cmake --build $(BUILD)/asan -j $(JOBS)

# ThreadSanitizer, for the concurrency tests.
tsan:
	@mkdir -p $(BUILD)
	$(CMAKE_CONFIGURE) -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBOXDESCENT_SANITIZE=thread > $(BUILD)/tsan.configure.log 2>&1 \
	  || { cat $(BUILD)/tsan.configure.log; exit 1; }
	cmake --build $(BUILD)/tsan -j $(JOBS) --target concurrency_tests

# The libFuzzer target (clang) under AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer. `make fuzz FUZZ_TIME=600` runs it for that many seconds.
FUZZ_TIME ?= 600
HAVE_CLANG := $(shell command -v clang++ >/dev/null 2>&1 && echo yes)
fuzz-build:
	@mkdir -p $(BUILD)
	$(CMAKE_CONFIGURE) -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DBOXDESCENT_FUZZ=ON -DBOXDESCENT_SANITIZE=address,undefined \
	  > $(BUILD)/fuzz.configure.log 2>&1 || { cat $(BUILD)/fuzz.configure.log; exit 1; }
	cmake --build $(BUILD)/fuzz -j $(JOBS)

fuzz: fuzz-build
	@mkdir -p $(BUILD)/fuzz/fuzz/corpus
	ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 $(BUILD)/fuzz/fuzz/gateway_fuzz \
	  -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
	  $(BUILD)/fuzz/fuzz/corpus fuzz/corpus
	@mkdir -p $(BUILD)/fuzz/fuzz/solve_corpus
	ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 $(BUILD)/fuzz/fuzz/solve_fuzz \
	  -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
	  $(BUILD)/fuzz/fuzz/solve_corpus fuzz/solve_corpus
	@mkdir -p $(BUILD)/fuzz/fuzz/mat_corpus
	ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 LSAN_OPTIONS="suppressions=$(CURDIR)/fuzz/lsan.supp" \
	  $(BUILD)/fuzz/fuzz/mat_file_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=4096 \
	  -print_final_stats=1 $(BUILD)/fuzz/fuzz/mat_corpus fuzz/mat_corpus
	@mkdir -p $(BUILD)/fuzz/fuzz/svm_corpus
	ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 $(BUILD)/fuzz/fuzz/svm_files_fuzz \
	  -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
	  $(BUILD)/fuzz/fuzz/svm_corpus fuzz/svm_corpus

# Without clang the release build has said "skipped:" (or, when required, failed).
ifeq ($(HAVE_CLANG),yes)
FUZZ_TEST := fuzz-test
endif

fuzz-test: fuzz-build
	ctest --no-tests=error --test-dir $(BUILD)/fuzz --output-on-failure -j 4

# --no-tests=error: a test program that was not built or lists no tests fails
# the run instead of passing it with nothing run.
test: release asan tsan $(FUZZ_TEST)
	ctest --no-tests=error --test-dir $(BUILD)/release --output-on-failure -j $(JOBS)
	ctest --no-tests=error --test-dir $(BUILD)/asan --output-on-failure -j $(JOBS)
	ctest --no-tests=error --test-dir $(BUILD)/tsan --output-on-failure -R Concurrency
	@test -n "$(FUZZ_TEST)" || echo "clang++ not found: the bounded fuzz run is skipped"

# Line and branch coverage of the project's own code (every folder but
# tests/, bench/, fuzz/ and the platform's stand-in) by the tests of an
# instrumented debug build (gcovr; not part of `make test` or CI, no
# threshold). Reports: build/coverage/coverage.txt (lines),
# coverage-branches.txt and coverage.html. The Octave builds (mkoctfile) and
# the Windows modules are not instrumented, so what only they run is missed,
# and neither are the fuzz targets (a clang build); the copy of the whole
# tree built in a path with spaces is skipped.
# Atomic counter updates: the OpenMP loops would otherwise leave counts that
# gcov prints as negative and gcovr cannot read.
COVERAGE_FLAGS := --coverage -fprofile-update=atomic
GCOVR := gcovr --root $(CURDIR) --object-directory $(BUILD)/coverage --filter '$(CURDIR)/' \
  --exclude '$(CURDIR)/(tests|bench|fuzz|platform|$(BUILD))/' \
  --exclude-unreachable-branches --exclude-throw-branches --exclude-directories '.*/wine-prefix'
coverage:
	@command -v gcovr > /dev/null || { echo "make coverage needs gcovr (Debian's gcovr)"; exit 1; }
	@mkdir -p $(BUILD)
	$(CMAKE_CONFIGURE) -S . -B $(BUILD)/coverage -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS="$(COVERAGE_FLAGS)" -DCMAKE_CXX_FLAGS="$(COVERAGE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(COVERAGE_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(COVERAGE_FLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$(COVERAGE_FLAGS)" > $(BUILD)/coverage.configure.log 2>&1 \
	  || { cat $(BUILD)/coverage.configure.log; exit 1; }
	cmake --build $(BUILD)/coverage -j $(JOBS)
	find $(BUILD)/coverage -name '*.gcda' -delete
	ctest --no-tests=error --test-dir $(BUILD)/coverage -j $(JOBS) -E '^make_in_path_with_spaces$$' \
	  > $(BUILD)/coverage/tests.log 2>&1; status=$$?; \
	  tail -n 3 $(BUILD)/coverage/tests.log; \
	  $(GCOVR) --txt $(BUILD)/coverage/coverage.txt --html-details $(BUILD)/coverage/coverage.html && \
	  $(GCOVR) --branches --txt $(BUILD)/coverage/coverage-branches.txt && \
	  tail -n 4 $(BUILD)/coverage/coverage.txt && tail -n 4 $(BUILD)/coverage/coverage-branches.txt && \
	  exit $$status

# The Octave package tarball, into dist/package/.
package: release
	@mkdir -p dist/package
	cp $(BUILD)/release/package/boxdescent-*.tar.gz dist/package/
	@ls dist/package

# Google Benchmark: ns per position per sweep of realistic calls for the
# baseline, the kernels and the two floors, interleaved call by call with the
# fastest round kept (sweep_bench), and the per-call cost of the gateway, with
# repetitions randomly interleaved (gateway_bench). Whole solves: against
# svm-train on RBF clouds, each solve a pinned process of its own, and the
# working sets by thread count (solve_bench, its table in solve.txt); against
# the interpreted loop of examples/ on dense Q (solve_vs_qp). Not part of
# `make test`; installs nothing.
BENCH_FLAGS := --benchmark_min_time=0.1 --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
HAVE_SVM_TRAIN := $(shell command -v svm-train >/dev/null 2>&1 && command -v svm-predict >/dev/null 2>&1 && echo yes)
bench: release
	@if [ ! -x $(BUILD)/release/bench/solve_bench ]; then echo "solve_bench not built on this platform: skipped"; \
	elif [ "$(HAVE_SVM_TRAIN)" != yes ]; then \
	  echo "svm-train or svm-predict not found (Debian's libsvm-tools): the comparison with them is skipped"; \
	  $(BUILD)/release/bench/solve_bench --sizes none --table $(BUILD)/release/bench/solve.txt; \
	else mkdir -p $(BUILD)/release/bench/scratch && \
	  $(BUILD)/release/bench/solve_bench --scratch $(BUILD)/release/bench/scratch \
	    --exp-counter $(BUILD)/release/bench/exp_counter.so --table $(BUILD)/release/bench/solve.txt; fi
	BOXDESCENT_BENCH_TABLE=$(BUILD)/release/bench/sweeps.txt $(BUILD)/release/bench/sweep_bench
	$(BUILD)/release/bench/gateway_bench $(BENCH_FLAGS) --benchmark_report_aggregates_only=true
	@if [ -d $(BUILD)/release/octave ]; then \
	  octave-cli --no-history --norc --path "$(CURDIR)/$(BUILD)/release/octave" --path "$(CURDIR)/tools/octave" \
	    --path "$(CURDIR)/bench" --eval "octave_compare()" && \
	  octave-cli --no-history --norc --path "$(CURDIR)/$(BUILD)/release/octave" --path "$(CURDIR)/examples" \
	    --path "$(CURDIR)/bench" \
	    --eval "time_to_solution([100 200 400], [1000 2000 5000 10000], 900, '$(BUILD)/release/bench/tts.txt')" && \
	  octave-cli --no-history --norc --path "$(CURDIR)/$(BUILD)/release/octave" --path "$(CURDIR)/examples" \
	    --path "$(CURDIR)/bench" --eval "grid_speedup()" && \
	  octave-cli --no-history --norc --path "$(CURDIR)/$(BUILD)/release/octave" --path "$(CURDIR)/examples" \
	    --path "$(CURDIR)/bench" --eval "solve_vs_qp([2000 5000 10000], [3 3 2], '$(BUILD)/release/bench/solve_vs_qp.txt')"; fi
	@$(MAKE) --no-print-directory bench-svm

# boxdescent-train and boxdescent-predict against LIBSVM's svm-train and
# svm-predict on Fashion-MNIST, the heart data and Gaussian clouds, as whole
# command-line runs pinned to cores (about 40 minutes; the 60,000-image runs
# once per tool). Skips with a message when libsvm-tools or
# dataset-fashion-mnist is missing. SVM_BENCH_ARGS="--cases heart,tops-10k"
# runs a few; --cores, --threads, --cache and --rounds are the other knobs.
SVM_BENCH_ARGS ?=
bench-svm: release
	@if command -v python3 > /dev/null; then \
	  python3 bench/svm_bench.py --tools $(BUILD)/release/tools --scratch $(BUILD)/svm_bench \
	    --table $(BUILD)/svm_bench/svm_bench.txt $(SVM_BENCH_ARGS); \
	else echo "svm bench: skipped: python3 not found"; fi

# The held-out cases (tops against the rest at 30,000 and 60,000 images, RBF
# gamma 0.015, C 2) against svm-train and, with THUNDERSVM= the folder of a CPU
# build, ThunderSVM: best of 3 rounds at 30,000 and 2 at 60,000 (its one-thread
# run once), svm-train once per case on SVM_RIVAL_CORES while the others take
# their rounds (its runs take minutes), every run under chrt -f 10 (needs
# root). About 35 minutes.
SVM_HELDOUT_CORES ?= 0-7
SVM_RIVAL_CORES ?= 13,14
THUNDERSVM ?=
bench-svm-heldout: release
	@if command -v python3 > /dev/null; then \
	  python3 bench/svm_bench.py --tools $(BUILD)/release/tools --scratch $(BUILD)/svm_bench \
	    --table $(BUILD)/svm_bench/heldout.txt --cases heldout-30k,heldout-60k --cores $(SVM_HELDOUT_CORES) \
	    --rival-cores $(SVM_RIVAL_CORES) --once thunder-1 --realtime \
	    $(if $(THUNDERSVM),--thundersvm $(THUNDERSVM)) $(SVM_BENCH_ARGS); \
	else echo "svm bench: skipped: python3 not found"; fi

# Regression, probabilities and class weights against svm-train, one thread
# on the first of SVM_KINDS_CORES (about 10 minutes).
SVM_KINDS_CORES ?= 2-3
bench-svm-kinds: release
	@if command -v python3 > /dev/null; then \
	  python3 bench/svm_bench.py --kinds --cores $(SVM_KINDS_CORES) --threads 1 --tools $(BUILD)/release/tools \
	    --scratch $(BUILD)/svm_bench --table $(BUILD)/svm_bench/svm_kinds.txt $(SVM_BENCH_ARGS); \
	else echo "svm bench: skipped: python3 not found"; fi

# Linear SVMs (-t 0, and -s 1-style problems through boxdescent_solve) against
# liblinear-train and svm-train -t 0 on Fashion-MNIST and a generated text set,
# one core at real-time priority where run as root (about 20 minutes).
LINEAR_BENCH_ARGS ?=
bench-linear: release
	@if command -v python3 > /dev/null; then \
	  python3 bench/linear_bench.py --tools $(BUILD)/release/tools --octave $(BUILD)/release/octave \
	    --scratch $(BUILD)/linear_bench --table $(BUILD)/linear_bench/linear.md $(LINEAR_BENCH_ARGS); \
	else echo "linear bench: skipped: python3 not found"; fi

# The plots in docs/ from the last `make bench` (needs gnuplot).
bench-plot:
	gnuplot -e "table='$(BUILD)/release/bench/sweeps.txt'; output='docs/sweeps.png'" bench/plot.gp
	gnuplot -e "table='$(BUILD)/release/bench/tts.txt'; output='docs/time_to_solution.png'" bench/time_to_solution.gp
	gnuplot docs/addressing.gp
	gnuplot -e "table='$(BUILD)/svm_bench/svm_bench.txt'; output='docs/svm_bench.png'" bench/svm_bench.gp
	gnuplot -e "table='$(BUILD)/svm_bench/heldout.txt'; output='docs/svm_heldout.png'; cases='heldout-'; \
	  params='RBF gamma 0.015, C 2'; xmin=20000" bench/svm_bench.gp
	gnuplot -e "table='$(BUILD)/linear_bench/linear.dat'; output='docs/svm_linear_bench.png'" bench/linear_bench.gp

# The main job on the bundled host as installed in dist/host/: no MATLAB, no
# Octave. The build stays quiet; its log is shown only when it fails.
demo:
	@mkdir -p $(BUILD)
	@$(MAKE) --no-print-directory all > $(BUILD)/demo-build.log 2>&1 || \
	  { cat $(BUILD)/demo-build.log; echo "make demo: the build failed (log: $(BUILD)/demo-build.log)"; exit 1; }
	@dist/host/boxdescent-demo boxdescent_14.mexa64

clean:
	rm -rf $(BUILD) dist
