# make run   set up, build, and run the quick-start on a sample PDF
# make test  set up, build, and run every C++ and Python test
.PHONY: setup build run test test-cpp test-py test-asan test-tsan test-portable build-aarch64 fuzz fuzz-build fuzz-smoke bench bench-build bench-smoke bench-setup install clean

# ccache hits across clones in other folders (CI clones afresh).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

VENV   := .venv
PY     := $(abspath $(VENV))/bin/python
BUILD  := build
JOBS   ?= $(shell nproc)
CMAKE_COMMON := -G Ninja -DPython_EXECUTABLE=$(PY)
FUZZ_SECONDS ?= 60

setup:
	@bash scripts/setup.sh deps/debian-build-packages.txt deps/debian-test-packages.txt

build: setup
	@cmake -S . -B $(BUILD) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=ON -DQUORVEL_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(PY) examples/make_sample.py $(BUILD)/sample.pdf
	PYTHONPATH=$(BUILD)/pkg $(PY) examples/quickstart.py $(BUILD)/sample.pdf


# pytest runs its files on PYTEST_JOBS worker processes (pytest-xdist) and
# lists the ten slowest tests. QUORVEL_TEST_WORKERS=N (1 to 1024) makes the
# test build size every worker pool as if the machine had N processors, so
# `QUORVEL_TEST_WORKERS=1 make test` runs what a one-processor machine does.
PYTEST_JOBS ?= $(JOBS)
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(abspath $(BUILD))/pkg $(PY) -m pytest -q -rfEs -n $(PYTEST_JOBS) --durations=10 tests/py

# The sanitizer builds: -O1 as the sanitizers advise, and line tables only
# (-g1), which is all their reports print; full debug info at -O2 doubles
# the compile time of these builds.
SANITIZER_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG'
test-asan: setup
	@cmake -S . -B build-asan $(CMAKE_COMMON) $(SANITIZER_FLAGS) -DQUORVEL_SANITIZE=ON \
	  -DQUORVEL_TESTS=ON -DQUORVEL_PYTHON=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The threaded C++ tests (byte sources, chunk cache, the asynchronous
# document) under ThreadSanitizer; only their binary is built, and only the
# tests that race threads run.
TSAN_TESTS := quorvel_aio_tests
TSAN_FILTER := *Concurrency*:AioChunkCache.SixteenThreads
test-tsan: setup
	@cmake -S . -B build-tsan $(CMAKE_COMMON) $(SANITIZER_FLAGS) -DQUORVEL_TSAN=ON \
	  -DQUORVEL_TESTS=ON -DQUORVEL_PYTHON=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS)
	@for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/cpp/$$t --gtest_brief=1 --gtest_filter='$(TSAN_FILTER)' || exit 1; \
	done

# The C++ suite on an emulated processor without AVX, AVX2, BMI, LZCNT or SHA (qemu-user's
# Westmere), the test build's binaries as they are: what users' older machines run.
PORTABLE_CPU ?= Westmere
test-portable: build
	@bash scripts/setup.sh deps/debian-portable-packages.txt
	bash scripts/test_portable.sh $(BUILD) $(PORTABLE_CPU) $(JOBS)

# Every engine source compiled for 64-bit ARM (archives only, nothing linked or run), with
# Debian's cross compiler and the arm64 headers of the engine's libraries.
build-aarch64: setup
	@bash scripts/setup.sh deps/debian-portable-packages.txt
	@cmake -S . -B build-aarch64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DQUORVEL_PYTHON=OFF >/dev/null
	@cmake --build build-aarch64 -j $(JOBS)

fuzz-build: setup
	@bash scripts/setup.sh deps/debian-fuzz-packages.txt
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_FUZZ=ON -DQUORVEL_PYTHON=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# Every target once over its seeds (CI): shows they build and still pass the
# inputs they start from, within libFuzzer's time limit; JOBS targets at a time.
fuzz-smoke: fuzz-build
	bash fuzz/run.sh build-fuzz 0 $(JOBS)

# The peers the benchmarks compare against, in a virtualenv of their own.
BENCH_PY := $(abspath .venv-bench)/bin/python
bench-setup:
	@[ -x $(BENCH_PY) ] || python3 -m venv .venv-bench
	@[ -f .venv-bench/.stamp ] && cmp -s bench/requirements.txt .venv-bench/.stamp || \
	  { $(BENCH_PY) -m pip install -q -r bench/requirements.txt && cp bench/requirements.txt .venv-bench/.stamp; }

# Every benchmark runs, whatever an earlier one did; the failed ones are
# listed at the end and make the target fail, after each one's wall time
# beside its budget (bench/budgets.txt: seconds on a quiet 8-core machine,
# their sum under 21 minutes; a benchmark past its budget is marked), and
# the one-minute load average as it ended.
# bench-smoke runs each once on a tiny input (CI): it shows they still work,
# and judges no target.
BENCH_RUN = failed=""; walls=""; all0=$$(date +%s); \
	for b in bench/run.py bench/*_bench.py; do \
	  echo "== $$b"; t0=$$(date +%s); \
	  PYTHONPATH=$(abspath $(BENCH_BUILD))/pkg $(BENCH_PY) $$b --build $(abspath $(BENCH_BUILD)) $(1) || failed="$$failed $$b"; \
	  t=$$(( $$(date +%s) - t0 )); budget=$$(awk -v b=$$(basename $$b) '$$1 == b { print $$2 }' bench/budgets.txt); \
	  walls="$$walls$$(printf '%-28s %6d s  budget %6s s  load %5s%s' $$b $$t "$${budget:--}" $$(cut -d' ' -f1 /proc/loadavg) \
	    "$$( [ -n "$$budget" ] && [ $$t -gt "$$budget" ] && echo '  over budget' )")\n"; \
	done; \
	printf "\n== wall time per benchmark ($$(cut -d' ' -f1-3 /proc/loadavg | sed 's/^/load /'))\n$$walls%-28s %6d s  budget %6d s\n" \
	  total $$(( $$(date +%s) - all0 )) $$(awk 'NF == 2 && $$2 ~ /^[0-9]+$$/ { s += $$2 } END { print s }' bench/budgets.txt); \
	if [ -n "$$failed" ]; then echo "failed benchmarks:$$failed"; exit 1; fi

# The benchmarks time the configuration `pip install .` builds (no tests,
# no library assertions), in a tree of their own.
BENCH_BUILD := build-bench
bench-build: setup
	@cmake -S . -B $(BENCH_BUILD) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)

bench: bench-build bench-setup
	@$(call BENCH_RUN,)

# The smoke run judges no figure, so it runs on the test build; the wheel
# the packaging test builds shows the installed configuration compiles.
bench-smoke: BENCH_BUILD := $(BUILD)
bench-smoke: build bench-setup
	@$(call BENCH_RUN,--smoke)

install: setup
	$(PY) -m pip install .

clean:
	rm -rf $(BUILD) build-asan build-tsan build-aarch64 build-fuzz build-wheel $(BENCH_BUILD)
