# The two commands a newcomer needs: `make run` and `make test`. Both install what is
# missing first (scripts/setup.sh), then build with CMake + Ninja (+ ccache).
.PHONY: setup configure build run demo test test-unit soak bench package install asan-build asan tsan fuzz-build fuzz clean

BUILD_DIR := build
# Clones in other folders (CI) share the cache: paths are hashed relative to the tree,
# and the build folder's own path is left out of the hash.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

setup:
	@scripts/setup.sh

$(BUILD_DIR)/build.ninja:
	cmake --preset default

configure: setup $(BUILD_DIR)/build.ninja

build: configure
	cmake --build --preset default

run: build
	$(BUILD_DIR)/brishka $(ARGS)

# The application against the fake model servers in a throw-away HOME (no GPU needed).
demo: build
	scripts/demo.sh $(BUILD_DIR) $(ARGS)

# Every test: unit, integration and end-to-end (ctest labels unit, integration, e2e),
# and a short run of each fuzz target (label fuzz), which are built first; then the
# unit and integration tests once more under AddressSanitizer + UBSan. The long runs
# labelled soak are left to `make soak`.
test: build fuzz-build asan-build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600 -j2 -LE soak
	ctest --test-dir build-asan --output-on-failure --timeout 900 -j2 -L 'unit|integration' -LE soak

# The long runs: the program killed and restarted SOAK_CYCLES times (SOAK_JOBS
# generations each), then the load run against the release, ASan and TSan builds.
SOAK_CYCLES ?= 20
SOAK_JOBS ?= 500
soak: build
	SOAK_CYCLES=$(SOAK_CYCLES) SOAK_JOBS=$(SOAK_JOBS) scripts/soak.sh $(BUILD_DIR)

test-unit: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -L unit -j2

bench: build
	scripts/bench.sh $(BUILD_DIR)

# A Debian package of the build (build/brishka_<version>_<arch>.deb).
package: build
	cmake --build $(BUILD_DIR) --target package

# Installs into PREFIX (default /usr/local); DESTDIR=... stages it elsewhere.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

build-asan/build.ninja:
	cmake --preset asan

asan-build: setup build-asan/build.ninja
	cmake --build --preset asan

asan: asan-build
	ctest --test-dir build-asan --output-on-failure -LE 'e2e|soak' -j2

tsan: setup
	cmake --preset tsan && cmake --build --preset tsan
	ctest --test-dir build-tsan --output-on-failure -LE 'e2e|soak' -j2

# The fuzz targets: clang with AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-fuzz/, only the libraries they need.
build-fuzz/build.ninja:
	cmake --preset fuzz

fuzz-build: setup build-fuzz/build.ninja
	cmake --build --preset fuzz

# Every fuzz target for FUZZ_SECONDS each (an hour by default), one after the other.
# The corpus grows in build-fuzz/runs/<target>/corpus; a crash stops the run and leaves
# its input there as crash-<hash>, and the others still run. FUZZ_SECONDS=60 make fuzz
# is a quick look.
FUZZ_SECONDS ?= 3600
FUZZ_TARGETS ?= $(shell sed -n '/^set(BRISHKA_FUZZ_TARGETS/,/)/p' fuzz/CMakeLists.txt | tr -d '()' | tr ' ' '\n' | grep -v -e '^set' -e '^BRISHKA' -e '^$$')
fuzz: fuzz-build
	@failed=""; for t in $(FUZZ_TARGETS); do \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  fuzz/run.sh build-fuzz/fuzz/$$t fuzz/corpus/$$t build-fuzz/runs/$$t \
	    -max_total_time=$(FUZZ_SECONDS) || failed="$$failed $$t"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz: crashes in$$failed (see build-fuzz/runs/)"; exit 1; fi

clean:
	rm -rf $(BUILD_DIR) build-debug build-asan build-tsan build-fuzz
