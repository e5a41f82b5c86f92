# A thin driver over CMake and CTest: each target installs the packages it needs on a fresh Debian
# machine (as root, through scripts/deps.sh) and builds what it runs, so `make demo` and
# `make test` alone do all the set-up. BUILD_DIR, JOBS and CMAKE_ARGS may be set on the command line.
BUILD_DIR ?= build/release
ASAN_DIR  ?= build/asan
WINDOWS_DIR ?= build/windows
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
# Where `make install` puts the programs and their files; DESTDIR stages them below a folder.
PREFIX    ?= /usr/local

.PHONY: all deps configure build test test-asan test-tsan demo run screenshot bench fuzz faults format clean \
	windows test-windows screenshot-windows windows-installer
.PHONY: install package package-build check-install

# What a target needs, set for it below:
# - groups: the package groups of scripts/deps.sh it installs;
# - parts: what it configures in BUILD_DIR. "programs" leaves the tests and the benchmarks out of a
#   new build folder, so that their libraries need not be installed; a folder configured before
#   keeps what it has (a demo after `make test` takes nothing out of it). "everything" puts them in;
# - targets: what it builds there (empty: all).
groups = build-and-run
parts = programs
targets = rpq rpq_gui
parts_programs = $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DRPQ_BUILD_TESTS=OFF -DRPQ_BUILD_BENCH=OFF)
parts_everything = -DRPQ_BUILD_TESTS=ON -DRPQ_BUILD_BENCH=ON

define install-packages
@./scripts/deps.sh $(groups)
endef
define configure-build-dir
$(install-packages)
cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(parts_$(parts)) $(CMAKE_ARGS)
endef
define build-in-build-dir
$(configure-build-dir)
cmake --build $(BUILD_DIR) -j $(JOBS) $(if $(targets),--target $(targets))
endef

all: build

# Every group; `make deps groups="tests windows"` installs those alone.
deps: groups = all
deps:
	$(install-packages)

configure:
	$(configure-build-dir)

# rpq and rpq-window.
build:
	$(build-in-build-dir)

# Everything: the tests, the benchmark programs and the replays of the fuzz corpora, and the
# whole suite run. The mount tests must run here (RPQ_REQUIRE_FUSE=1: /dev/fuse and root).
test: groups += tests
test: parts = everything
test: targets =
test:
	$(build-in-build-dir)
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen RPQ_REQUIRE_FUSE=1 ctest --output-on-failure -j $(JOBS)

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: groups += tests sanitizers
test-asan:
	$(install-packages)
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DRPQ_SANITIZE=ON -DRPQ_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The tests of the layers that run threads (the background flush of the toolkit, packs, batch,
# the command line) under ThreadSanitizer.
TSAN_DIR ?= build/tsan
test-tsan: groups += tests sanitizers
test-tsan:
	$(install-packages)
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DRPQ_BUILD_UI=OFF -DRPQ_BUILD_BENCH=OFF \
	  -DRPQ_FUZZ_REPLAY=OFF "-DCMAKE_CXX_FLAGS=-fsanitize=thread -O1 -g" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread $(CMAKE_ARGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target toolkit_tests packs_tests batch_tests cli_tests rpq make_pack
	set -e; for suite in toolkit packs batch cli; do \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_DIR)/tests/$${suite}_tests; done

# rpq.exe, rpq-window.exe (the native window of ui_win32/), the test programs, the installer and
# the portable zip, cross-built with mingw-w64 (static: no DLL besides the system's). The Qt
# window is not built: Qt 6 for Windows is not here.
windows: groups += windows
windows:
	$(install-packages)
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRPQ_BUILD_UI=OFF -DRPQ_BUILD_BENCH=OFF \
	  -DRPQ_FUZZ_REPLAY=OFF $(CMAKE_ARGS)
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target rpq_windows_dist

# What Windows users download, in WINDOWS_DIR: rpq-setup-VERSION.exe (NSIS) and the portable
# rpq-VERSION-win64.zip, both with rpq.exe, rpq-window.exe, the README and the licence.
windows-installer: windows
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target rpq_windows_dist

# The Windows test programs under Wine (headless, in a Wine prefix of the build tree; the window's
# tests on an Xvfb display that xvfb-run starts, in a prefix of their own), then
# rpq.exe against the Linux rpq on the same packs (scripts/compare_windows.sh), and the installer
# installed, checked and uninstalled in a Wine prefix of its own (scripts/test_installer.sh).
# Now and then Wine fails to start a test program at all (a failure in 0.02 s with no output, seen
# once in a fresh-clone CI; the same test passed five times alone right after), so a failed test
# gets one more run; a test that fails twice fails the target.
test-windows: groups += tests windows
test-windows: parts = everything
test-windows: targets = rpq make_pack
test-windows: windows-installer
	$(build-in-build-dir)
	cd $(WINDOWS_DIR) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2
	./scripts/compare_windows.sh $(BUILD_DIR) $(WINDOWS_DIR)
	./scripts/test_installer.sh $(WINDOWS_DIR)

# The native Windows window and pack browser rendered under Wine on an Xvfb display to
# docs/window-windows.png and docs/browser-windows.png.
screenshot-windows: windows
	./scripts/screenshot_windows.sh $(WINDOWS_DIR)

demo:
	$(build-in-build-dir)
	./scripts/demo.sh $(BUILD_DIR)

run:
	$(build-in-build-dir)
	./scripts/run.sh $(BUILD_DIR)

screenshot: groups += tests
screenshot: parts = everything
screenshot: targets = rpq_window_screenshot rpq_browser_screenshot make_pack
screenshot:
	$(build-in-build-dir)
	./scripts/screenshot.sh $(BUILD_DIR)

bench: groups += tests benchmarks
bench: parts = everything
bench: targets = rpq make_pack rpq_bench rpq_browser_bench
bench:
	$(build-in-build-dir)
	./scripts/bench.sh $(BUILD_DIR)

fuzz: groups += sanitizers
fuzz:
	$(install-packages)
	./scripts/fuzz.sh

faults: groups += tests faults
faults: parts = everything
faults: targets = rpq make_pack
faults:
	$(build-in-build-dir)
	./scripts/faults.sh $(BUILD_DIR)

# Builds for PREFIX and installs there (below DESTDIR when it is set): the programs, their manual
# pages, icons and desktop files.
install: CMAKE_ARGS += -DCMAKE_INSTALL_PREFIX=$(PREFIX)
install: targets =
install:
	$(build-in-build-dir)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR)

# The package is built in a tree of its own, with the compiler and linker flags Debian builds its
# packages with (dpkg-buildflags, every hardening feature on: fortified functions, stack
# protector, read-only relocations bound at start-up, position-independent programs), added to
# the RelWithDebInfo flags the tests run with. The development build keeps its own flags.
PACKAGE_DIR ?= build/package
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

package-build: groups += packaging
package-build:
	$(install-packages)
	cmake -S . -B $(PACKAGE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRPQ_BUILD_TESTS=OFF \
	  -DRPQ_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS=$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$($(DEB_FLAGS) LDFLAGS)" $(CMAKE_ARGS)
	cmake --build $(PACKAGE_DIR) -j $(JOBS)

# The Debian package, $(PACKAGE_DIR)/rpq_<version>_<arch>.deb (CPack; dependencies by
# dpkg-shlibdeps).
package: package-build
	cmake --build $(PACKAGE_DIR) --target package

# The package's install staged, and the package itself, checked as a desktop, dpkg and lintian
# see them. With RPQ_CHECK_DEB_INSTALL=1 (as root) the package is also installed, run and removed.
check-install: package-build
	./scripts/check_install.sh $(PACKAGE_DIR)

format:
	find toolkit codecs packs batch browse cli ui tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
