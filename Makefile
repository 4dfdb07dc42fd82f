# Thin wrapper around CMake. The build directory is build/.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Tests run at once (ctest -j): three per core, at least 4. Most of them wait on the link
# (a time-out against a silent device), not on a core: on two cores, six at once keep the
# cores 55-70 % busy and take less than half the time of two at once, in every tree.
TEST_JOBS ?= $(shell n=$(JOBS); [ "$$n" -ge 2 ] 2>/dev/null || n=1; echo $$((n < 2 ? 4 : 3 * n)))

.PHONY: all build demo test install package clean test-asan test-tsan

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# A sale against the simulated device on a free loopback port, told step by step.
demo: build
	examples/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Debian packages libkxlogics2, libkxlogics-dev, kxlogics-tools, python3-kxlogics in
# $(BUILD)/packages.
package: build
	cd $(BUILD) && cpack -G DEB -B packages

# Sanitizer builds in their own directories.
test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="$(CMAKE_FLAGS) -DKX_SANITIZE=address,undefined"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="$(CMAKE_FLAGS) -DKX_SANITIZE=thread"

clean:
	rm -rf $(BUILD) build-asan build-tsan
