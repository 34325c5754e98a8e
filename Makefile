# Two commands do everything on a fresh Debian 12 machine (as root):
#   make run    install what is missing, build, make demo data, start the tool
#   make test   install what is missing, build, run every test
BUILD  ?= build
CONFIG ?= Release
CMAKE_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-toolchain.cmake -DCMAKE_BUILD_TYPE=$(CONFIG)
JOBS  ?= $(shell nproc)

.PHONY: all setup build test run bench clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) $(if $(TARGETS),--target $(TARGETS)) -- --no-print-directory

test: build
	@bash scripts/run-tests.sh $(BUILD) $(ARGS)

run: build
	@bash scripts/run-tool.sh $(BUILD)

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
