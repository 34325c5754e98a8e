# Two commands do everything on a fresh Debian 12 machine (as root):
#   make run    install what is missing, build, make demo data, start the tool
#   make test   install what is missing, build, run every test
BUILD  ?= build
CONFIG ?= Release
CMAKE_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-toolchain.cmake -DCMAKE_BUILD_TYPE=$(CONFIG)
JOBS  ?= $(shell nproc)
# The 32-bit build beside it (the package for the client's 32-bit
# installations, and the tests that run on 32-bit Windows).
BUILD32 ?= $(BUILD)-win32
CMAKE_FLAGS32 = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-toolchain-i686.cmake -DCMAKE_BUILD_TYPE=$(CONFIG) \
  -DTOVEL_DEPS=$${TOVEL_CACHE:-/var/cache/tovel}/mingw32
DIST  ?= out

.PHONY: all setup build build32 test run bench dist clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) $(if $(TARGETS),--target $(TARGETS)) -- --no-print-directory

$(BUILD32)/CMakeCache.txt:
	cmake -S . -B $(BUILD32) $(CMAKE_FLAGS32) >/dev/null

# Only what the 32-bit tests and package need (target tovel_win32).
build32: setup $(BUILD32)/CMakeCache.txt
	cmake --build $(BUILD32) -j$(JOBS) --target tovel_win32 -- --no-print-directory

# Every test of the build, then the 32-bit ones (label win32); fails if either fails.
test: build build32
	@bash scripts/run-tests.sh $(BUILD) $(ARGS); a=$$?; \
	bash scripts/run-tests.sh $(BUILD32) -L win32 $(ARGS); b=$$?; \
	exit $$((a | b))

# Tovel-<version>-win64.zip and Tovel-<version>-win32.zip into $(DIST)/.
dist: setup $(BUILD)/CMakeCache.txt $(BUILD32)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target dist -- --no-print-directory
	cmake --build $(BUILD32) -j$(JOBS) --target dist -- --no-print-directory
	@mkdir -p $(DIST) && cp $(BUILD)/dist/Tovel-*.zip $(BUILD32)/dist/Tovel-*.zip $(DIST)/ && ls -l $(DIST)/Tovel-*.zip

run: build
	@bash scripts/run-tool.sh $(BUILD)

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD32)
