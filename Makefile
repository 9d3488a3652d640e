# Convenience targets over CMake. `make test` is the project's test command.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CTEST_JOBS ?= $(JOBS)

.PHONY: all deps build asan test demo bench bench-soak fresh-check clean

all: build

# Installs the Debian packages that are missing (sudo when not root).
deps:
	./scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DFLOPDUP_SANITIZE=ON -DFLOPDUP_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Every test, in the plain build and again under ASan and UBSan.
test: build asan
	ctest --test-dir $(BUILD) -j $(CTEST_JOBS) --output-on-failure
	ctest --test-dir $(ASAN_BUILD) -j $(CTEST_JOBS) --output-on-failure

demo: build
	./scripts/demo.sh $(BUILD)/src/host/flopdup

bench: build
	./scripts/bench.sh $(BUILD)

# 200 copy cycles in one run: every copy exact, memory and descriptors flat.
bench-soak: build
	python3 -B bench/soak/soak.py $(BUILD)/src/host/flopdup 200

# The set-up commands tried on bare Debian systems (as root on the host).
fresh-check:
	./scripts/fresh_check.sh $(BUILD)-fresh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
