# Two commands do everything on a fresh Debian 12 machine (as root):
#   make run    install what is missing, build, make demo data, start the tool
#   make test   install what is missing, build, run every test
BUILD  ?= build
CONFIG ?= Release
# Downloads and the prebuilt third-party libraries (scripts/setup.sh).
TOVEL_CACHE := $(or $(TOVEL_CACHE),/var/cache/tovel)
export TOVEL_CACHE
CMAKE_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-toolchain.cmake -DCMAKE_BUILD_TYPE=$(CONFIG) \
              -DTOVEL_CACHE=$(TOVEL_CACHE)
JOBS  ?= $(shell nproc)

.PHONY: all setup configure build test run bench clean

all: build

# `make bench` also installs what the benchmarks call (the flag reaches the
# setup run that bench's prerequisites make).
SETUP_ARGS =
bench: SETUP_ARGS = --bench

setup:
	@bash scripts/setup.sh $(SETUP_ARGS)

# Configures a new build folder, and an existing one again whenever these
# flags differ from those it was last configured with (CONFIG, TOVEL_CACHE).
configure: setup
	@stamp='$(BUILD)/.tovel-configure'; flags='$(CMAKE_FLAGS)'; \
	if [ ! -f '$(BUILD)/CMakeCache.txt' ] || [ "$$(cat "$$stamp" 2>/dev/null)" != "$$flags" ]; then \
	    echo "[build] configuring $(BUILD) ($(CONFIG))"; rm -f "$$stamp"; \
	    cmake -S . -B '$(BUILD)' $(CMAKE_FLAGS) >/dev/null && printf '%s\n' "$$flags" > "$$stamp"; \
	fi

build: configure
	cmake --build $(BUILD) -j$(JOBS) $(if $(TARGETS),--target $(TARGETS)) -- --no-print-directory

test: build
	@bash scripts/run-tests.sh $(BUILD) $(ARGS)

run: build
	@bash scripts/run-tool.sh $(BUILD)

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
