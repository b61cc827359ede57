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

.PHONY: setup configure build run test bench fuzz release clean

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

# A release: the Debian package of the install rules, signed with the
# minisign key MINISIGN_KEY, and its latest.json, in $(BUILD)/release. The
# manifest gives the package's address as RELEASE_URL_PREFIX, the file name,
# then RELEASE_URL_SUFFIX: beside latest.json in the release storage.
MINISIGN_KEY ?= $(HOME)/.minisign/norv-suite.key
RELEASE_URL_PREFIX ?= https://storage.norv.digital/v0/b/norv-releases/o/desktop-releases%2Fnorv-suite%2F
RELEASE_URL_SUFFIX ?= ?alt=media
RELEASE_NOTES ?=
release: build
	rm -rf $(BUILD)/packages
	cd $(BUILD) && cpack -G DEB
	./scripts/make-release --deb "$$(ls $(BUILD)/packages/norv-suite_*.deb)" --secret-key "$(MINISIGN_KEY)" \
	  --url-prefix '$(RELEASE_URL_PREFIX)' --url-suffix '$(RELEASE_URL_SUFFIX)' --notes '$(RELEASE_NOTES)' \
	  --out $(BUILD)/release

# Every fuzz target for FUZZ_SECONDS in all (clang-16 with libFuzzer, build-fuzz).
FUZZ_SECONDS ?= 180
fuzz:
	./scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-fuzz
