# The two commands of the README: `make demo` and `make test`. Each installs the
# Debian packages it needs first (as root), or says which to install.

PACKAGES := cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev \
            clang libclang-rt-14-dev librsvg2-bin netpbm libxml2-utils \
            gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 \
            libcli11-dev nlohmann-json3-dev python3 locales gdal-bin time

DEMO_DIR := build/demo

.PHONY: all deps linux linux-asan windows test test-linux test-asan test-windows dist demo bench mutate clean

all: dist

deps:
	@tools/ensure-packages $(PACKAGES)
	@tools/ensure-locale de_DE.UTF-8

linux: deps
	cmake --preset linux
	cmake --build --preset linux

linux-asan: deps
	cmake --preset linux-asan
	cmake --build --preset linux-asan

windows: deps
	cmake --preset windows
	cmake --build --preset windows

test-linux: linux
	ctest --preset linux

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, with the
# long runs and a bounded run of each fuzzer.
test-asan: linux-asan
	ctest --preset linux-asan

test-windows: windows
	ctest --preset windows

# Every test: the Linux-native unit tests (plain and sanitized), then the real module under Wine.
test: test-linux test-asan test-windows

dist: windows
	rm -rf dist
	cp -r build/windows/dist dist
	@echo "dist/: $$(cd dist && ls | tr '\n' ' ')"

# The 26-tick story of the guards, a walk of 387 m and a drive of 180 m, trackcheck on it, and its two sessions joined (demo/run-demo.sh).
demo: dist linux
	demo/run-demo.sh $(DEMO_DIR)

# Ratios to baselines measured in the same run; the last row is the real module under Wine.
bench: linux windows
	build/linux/bin/recorder_bench
	cd build && ../bench/wine_tick.sh ../cmake/wine-run windows/bin/module_tick_bench.exe 50 1000
	python3 bench/trackcheck_speed.py build/linux/bin/trackcheck 3000000

# The mutation run, not part of make test: faults put in one at a time, each built in build/mutate
# and run against the tests that could catch it. The files the branch changed since main, or for example
# make mutate MUTATE="trackcheck/centre_line.cpp recorder/ --max 60 --wine".
mutate: deps
	python3 tools/mutate.py $(MUTATE)

clean:
	rm -rf build dist
