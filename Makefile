# Two commands do everything on a fresh Debian 12 machine (as root):
#   make run    install what is missing, build, make demo data, start the tool
#   make test   install what is missing, build, run every test
BUILD  ?= build
CONFIG ?= Release
# Downloads and the prebuilt third-party libraries (scripts/setup.sh).
TOVEL_CACHE := $(or $(TOVEL_CACHE),/var/cache/tovel)
export TOVEL_CACHE
# Warnings fail the build in `make test` and `make dist` (and CI, which runs
# them); elsewhere only with the compiler releases the code is checked with.
WERROR = AUTO
test dist: WERROR = ON
CMAKE_FLAGS = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-toolchain.cmake -DCMAKE_BUILD_TYPE=$(CONFIG) \
              -DTOVEL_CACHE=$(TOVEL_CACHE) -DTOVEL_WARNINGS_AS_ERRORS=$(WERROR)
JOBS  ?= $(shell nproc)
# The 32-bit build beside it (the package for the client's 32-bit
# installations, and the tests that run on 32-bit Windows).
BUILD32 ?= $(BUILD)-win32
CMAKE_FLAGS32 = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-toolchain-i686.cmake -DCMAKE_BUILD_TYPE=$(CONFIG) \
  -DTOVEL_CACHE=$(TOVEL_CACHE) -DTOVEL_WARNINGS_AS_ERRORS=$(WERROR)
DIST  ?= out

.PHONY: all setup configure configure32 build build32 test run bench dist clean win32-root

all: build

# `make bench` also installs what the benchmarks call (the flag reaches the
# setup run that bench's prerequisites make).
SETUP_ARGS =
bench: SETUP_ARGS = --bench

setup:
	@bash scripts/setup.sh $(SETUP_ARGS)

# Configures a new build folder, and an existing one again whenever these
# flags differ from those it was last configured with (CONFIG, TOVEL_CACHE).
# $(call configure_tree,FOLDER,FLAGS)
define configure_tree
	@stamp='$(1)/.tovel-configure'; flags='$(2)'; \
	if [ ! -f '$(1)/CMakeCache.txt' ] || [ "$$(cat "$$stamp" 2>/dev/null)" != "$$flags" ]; then \
	    echo "[build] configuring $(1) ($(CONFIG))"; rm -f "$$stamp"; \
	    cmake -S . -B '$(1)' $(2) >/dev/null && printf '%s\n' "$$flags" > "$$stamp"; \
	fi
endef

configure: setup
	$(call configure_tree,$(BUILD),$(CMAKE_FLAGS))

configure32: setup
	$(call configure_tree,$(BUILD32),$(CMAKE_FLAGS32))

build: configure
	cmake --build $(BUILD) -j$(JOBS) $(if $(TARGETS),--target $(TARGETS)) -- --no-print-directory

# Only what the 32-bit tests and package need (target tovel_win32).
build32: configure32
	cmake --build $(BUILD32) -j$(JOBS) --target tovel_win32 -- --no-print-directory

# Every test of the build, then the 32-bit ones (label win32); fails if either
# fails. A narrowed run (ARGS) must match a test of the build; the 32-bit
# subset may hold none of those. Where this kernel runs no 32-bit programs the
# private 32-bit root is prepared first (once; see win32-root); where it
# cannot be, the closing lines count the 32-bit tests that did not run.
test: build build32
	@bash scripts/wine32-root.sh prepare || echo "[wine32-root] no private 32-bit root: see the lines above"
	@bash scripts/run-tests.sh $(BUILD) $(ARGS); a=$$?; \
	bash scripts/run-tests.sh $(BUILD32) -L win32 $(ARGS) $(if $(ARGS),--no-tests=ignore); b=$$?; \
	exit $$((a | b))

# Where the kernel runs no 32-bit programs: a private Debian root with 32-bit
# Wine, entered through a user namespace's own binfmt_misc and QEMU, which
# `make test` then uses for the 32-bit tests (the machine itself is not changed).
win32-root:
	@TOVEL_CACHE=$(TOVEL_CACHE) bash scripts/wine32-root.sh prepare

# Tovel-<version>-win64.zip and Tovel-<version>-win32.zip into $(DIST)/.
dist: configure configure32
	cmake --build $(BUILD) -j$(JOBS) --target dist -- --no-print-directory
	cmake --build $(BUILD32) -j$(JOBS) --target dist -- --no-print-directory
	@mkdir -p $(DIST) && for tree in $(BUILD) $(BUILD32); do \
	    zip="$$tree/dist/$$(cat $$tree/dist/package-name)" && cp "$$zip" $(DIST)/ && ls -l "$(DIST)/$${zip##*/}" || exit 1; \
	done

run: build
	@bash scripts/run-tool.sh $(BUILD)

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD32)
