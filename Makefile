# The two commands of the README: `make demo` and `make test`. Each installs the
# Debian packages it needs first (as root), or says which to install.

PACKAGES := cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev \
            g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 wine64

DEMO_DIR := build/demo

.PHONY: all deps linux windows test test-linux test-windows dist demo bench clean

all: dist

deps:
	@tools/ensure-packages $(PACKAGES)

linux: deps
	cmake --preset linux
	cmake --build --preset linux

windows: deps
	cmake --preset windows
	cmake --build --preset windows

test-linux: linux
	ctest --preset linux

test-windows: windows
	ctest --preset windows

# Every test: the Linux-native unit tests, then the real module under Wine.
test: test-linux test-windows

dist: windows
	rm -rf dist
	cp -r build/windows/dist dist
	@echo "dist/: $$(cd dist && ls | tr '\n' ' ')"

demo: dist
	rm -rf $(DEMO_DIR)
	mkdir -p $(DEMO_DIR)
	cp dist/Quillmoor.ini $(DEMO_DIR)/
	cd $(DEMO_DIR) && ../../cmake/wine-run ../windows/bin/demo_session.exe
	@echo "The recorded file on this machine: $(CURDIR)/$(DEMO_DIR)/trainsXYZ.dat"

# Ratios to baselines measured in the same run; the last row is the real module under Wine.
bench: linux windows
	build/linux/bin/recorder_bench
	cd build && ../cmake/wine-run windows/bin/module_tick_bench.exe 10000

clean:
	rm -rf build dist
