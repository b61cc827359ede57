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

# The page's road tests in the real window go first, on an idle machine:
# after the whole suite the install has been seen to stall.
test: build
	cd $(BUILD) && ctest --output-on-failure -R '^Page(Install|Road)Window\.' && ctest --output-on-failure -j $(JOBS) -E '^Page(Install|Road)Window\.'


bench: build
	./bench/run $(BUILD)

# Every fuzz target for FUZZ_SECONDS in all (clang-16 with libFuzzer, build-fuzz).
FUZZ_SECONDS ?= 180
fuzz:
	./scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-fuzz
