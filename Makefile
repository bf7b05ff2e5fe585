# The two commands a newcomer needs:
#   make run    build the program, synthesise the sample if it is missing, convert it, say
#               what was made
#   make test   install what the tests need, build every target (the Windows ones too when
#               mingw-w64 and Wine are there), run every test
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build/release
ASAN := build/asan
TSAN := build/tsan

.PHONY: all configure build program run install test test-native test-windows test-asan test-tsan test-fresh test-web web web-serve deps clean

# Our own make calls and CMake's nested ones would each say which folder they enter and leave.
MAKEFLAGS += --no-print-directory

all: build

# Extra configure arguments, e.g. CMAKE_ARGS=-DSVS_TESTS=OFF. Only our notes (a test package
# that is missing, say) are shown of the configure step.
CMAKE_ARGS ?=

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release --log-level=NOTICE $(CMAKE_ARGS)

# Everything: the library, the program, and the tests and benchmarks when their packages are there.
build: configure
	cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

# The program alone and the tool that synthesises the sample, with what they need (the library):
# what make run uses, without the test suites and benchmarks.
program: configure
	@cmake --build $(BUILD) -j $(JOBS) --target svsound_cli svs_make_sample -- --no-print-directory

SAMPLE := $(BUILD)/sample.wav
SAMPLE_MP3 := $(BUILD)/sample.mp3

# The sample is synthesised by our own tool, never stored in the repository.
run: program
	@test -f $(SAMPLE) || $(BUILD)/svs_make_sample $(SAMPLE)
	$(BUILD)/svsound $(SAMPLE) $(SAMPLE_MP3)

# make install [PREFIX=/usr/local] [DESTDIR=/tmp/stage]: the library, header, program, manual
# page, pkg-config file and CMake package.
# The installed svsound finds the library from any prefix; install says when other programs
# need ldconfig to find it.
PREFIX ?= /usr/local
install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deps:
	bash scripts/install-deps

test: deps test-native test-windows test-asan test-tsan test-web

# The tests are required here: a missing GoogleTest or libmpg123 stops the build.
test-native:
	$(MAKE) build CMAKE_ARGS="-DSVS_TESTS=ON $(CMAKE_ARGS)"
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# SVsound.dll and svsound.exe for x86 and x64 (mingw-w64), tested under Wine against this build.
test-windows: build
	bash scripts/test-windows $(JOBS)

test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DSVS_SANITIZE=ON -DSVS_TESTS=ON -DSVS_BENCH=OFF >/dev/null
	cmake --build $(ASAN) -j $(JOBS) --target svs_unit_tests svs_cli_tests svs_fault_tests svs_fuzz_replays
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

# The tests that convert on several threads at once, under ThreadSanitizer: any state two
# conversions share without a lock is reported as a race and fails the test.
TSAN_TESTS ?= Concurrency|Threads
test-tsan:
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSVS_TSAN=ON -DSVS_TESTS=ON -DSVS_BENCH=OFF >/dev/null
	cmake --build $(TSAN) -j $(JOBS) --target svs_unit_tests
	cd $(TSAN) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# What a fresh machine with a compiler and CMake alone does: make run with the test and
# benchmark packages hidden from CMake and pkg-config.
test-fresh:
	bash scripts/test-fresh-build $(JOBS)

# The WebAssembly module, its npm package and the page, in build/web/ (emscripten), with the
# system's emscripten cache as it is, or one of our own where it lacks what the build needs
# (scripts/build-web). make web QUIET=1 prints nothing unless the build fails.
WEB := build/web
WASM := build/wasm
WEB_PORT ?= 8022
QUIET ?=
web:
	@command -v emcmake >/dev/null || { echo "make web needs emscripten: bash scripts/install-deps (Debian emscripten)"; exit 1; }
	@bash scripts/build-web $(JOBS) $(WASM) $(WEB) $(if $(QUIET),quiet)

# Serves the page on this machine alone (microphones need a secure origin, which localhost is).
web-serve: web
	@echo "SVsound in the browser: http://127.0.0.1:$(WEB_PORT)/  (Ctrl-C stops)"
	python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB)

# The module in Node against the native program, and the page in a headless Chromium; skipped
# with a note when emscripten, node or chromium is missing.
test-web: program
	bash scripts/test-web $(JOBS)

clean:
	rm -rf build
