# `make run ARGS=...` and `make test` set the machine up, build, then run.
# SANITIZE=1 builds a Debug tree with AddressSanitizer and UBSan instead.
ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DNORV_SANITIZE=ON
else
BUILD ?= build
CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=Release
endif
JOBS ?= $(shell nproc)

.PHONY: setup configure build run test bench fuzz clean

setup:
	./scripts/install-deps

configure: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/norv-suite $(ARGS)

# The page's road tests in the real window go first and alone; the rest run
# whatever they gave, and the end lists every failure of both.
test: build
	./scripts/run-tests $(BUILD) $(JOBS)


bench: build
	./bench/run $(BUILD)

# Every fuzz target for FUZZ_SECONDS in all (clang-16 with libFuzzer, build-fuzz).
FUZZ_SECONDS ?= 180
fuzz:
	./scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-fuzz
