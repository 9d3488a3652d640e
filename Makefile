# Convenience targets over CMake. `make test` is the project's test command.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DEB_BUILD ?= build-deb
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_args fuzz_geometry fuzz_settings fuzz_xms
CTEST_JOBS ?= $(JOBS)

.PHONY: all deps build build-binary asan test demo deb bench bench-soak bench-drives fresh-check clean

all: build

# Installs the Debian packages that are missing (sudo when not root).
deps:
	./scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The binary alone: the demo needs nothing else (make test builds the rest).
build-binary: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target flopdup

asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DFLOPDUP_SANITIZE=ON -DFLOPDUP_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The libFuzzer targets, with ASan and UBSan: clang, a build of their own.
.PHONY: fuzz-build fuzz
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DFLOPDUP_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS; the corpus grows in the build directory.
fuzz: fuzz-build
	for target in $(FUZZ_TARGETS); do \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run_target.sh \
	    $(FUZZ_BUILD)/tests/fuzz/$$target tests/fuzz/corpus/$$target \
	    $(FUZZ_BUILD)/tests/fuzz/work/$$target $(FUZZ_SECONDS) || exit 1; \
	done

# Every test, in the plain build and again under ASan and UBSan, and a short
# run of each fuzz target.
test: build asan fuzz-build
	ctest --test-dir $(BUILD) -j $(CTEST_JOBS) --output-on-failure
	ctest --test-dir $(ASAN_BUILD) -j $(CTEST_JOBS) --output-on-failure
	ctest --test-dir $(FUZZ_BUILD) -j $(CTEST_JOBS) --output-on-failure

demo: build-binary
	./scripts/demo.sh $(BUILD)/src/host/flopdup

# The Debian package, built from a clean copy of the tree with its tests that
# need no QEMU guest, and checked by lintian: $(DEB_BUILD)/flopdup_*.deb.
deb:
	./scripts/deps.sh --deb
	./scripts/build_deb.sh $(DEB_BUILD) $(JOBS)

bench: build
	./scripts/bench.sh $(BUILD)

# 200 copy cycles in one run: every copy exact, memory and descriptors flat.
bench-soak: build
	python3 -B bench/soak/soak.py $(BUILD)/src/host/flopdup 200

# The drive passes on the real floppy and USB drivers in a QEMU guest:
# controller commands and sectors per track, flopdup beside dd.
bench-drives: build
	python3 -B bench/drives/bench_drives.py $(BUILD)/qemu $(BUILD)/src/host/flopdup_static \
	  $(BUILD)/tests/system/qemu/ufi-drive

# The set-up commands tried on bare Debian systems (as root on the host).
fresh-check:
	./scripts/fresh_check.sh $(BUILD)-fresh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
