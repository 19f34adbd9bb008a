# The two commands a newcomer needs: `make run` and `make test`. Both install what is
# missing first (scripts/setup.sh), then build with CMake + Ninja (+ ccache).
.PHONY: setup configure build run demo test test-unit soak bench package install asan tsan clean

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

# Every test: unit, integration and end-to-end (ctest labels unit, integration, e2e);
# the long runs labelled soak are left to `make soak`.
test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600 -j2 -LE soak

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

asan: setup
	cmake --preset asan && cmake --build --preset asan
	ctest --test-dir build-asan --output-on-failure -LE 'e2e|soak' -j2

tsan: setup
	cmake --preset tsan && cmake --build --preset tsan
	ctest --test-dir build-tsan --output-on-failure -LE 'e2e|soak' -j2

clean:
	rm -rf $(BUILD_DIR) build-debug build-asan build-tsan
