# The two commands a newcomer needs:
#   make run    build the program, synthesise the sample if it is missing, convert it, say
#               what was made
#   make test   install what the tests need, build every target (the Windows ones too when
#               mingw-w64 and Wine are there), run every test
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build/release
ASAN := build/asan
TSAN := build/tsan

.PHONY: all configure build program run install deb test test-deb test-native test-windows test-asan test-tsan test-fresh test-web web web-serve deps clean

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

# The program, the streaming example and the tool that synthesises the sample, with what they
# need (the library): what make run uses, without the test suites and benchmarks.
program: configure
	@cmake --build $(BUILD) -j $(JOBS) --target svsound_cli stream_encode svs_make_sample -- --no-print-directory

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

# The Debian packages (debian/): libsvsound0, libsvsound-dev, svsound and python3-svsound, built
# by dpkg-buildpackage from a copy of the tree's files in build/deb/src, so that the .deb files
# and the package build's own files land in build/deb/ and nowhere else. The package build runs
# no tests (make test does).
DEB := build/deb
deb:
	@command -v dpkg-buildpackage >/dev/null || { echo "make deb needs dpkg-buildpackage: apt-get install dpkg-dev debhelper dh-python"; exit 1; }
	@rm -rf $(DEB) && mkdir -p $(DEB)/src
	@if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then \
	  git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' \
	    | tar -c --null -T - --ignore-failed-read 2>/dev/null | tar -x -C $(DEB)/src; \
	else \
	  tar -c --exclude=./build . | tar -x -C $(DEB)/src; \
	fi
	cd $(DEB)/src && DEB_BUILD_OPTIONS="nocheck parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" dpkg-buildpackage -us -uc -b
	@command -v lintian >/dev/null && lintian --info $(DEB)/*.changes || true
	@ls $(DEB)/*.deb

# The packages built and installed into a fresh folder, where their program, C library, pkg-config
# file and Python module are used; skipped with a note without dpkg-buildpackage or debhelper.
test-deb:
	bash tests/deb/run $(JOBS)

test: deps test-native test-deb test-windows test-asan test-tsan test-web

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
# (scripts/build-web).
WEB := build/web
WASM := build/wasm
WEB_PORT ?= 8022
# make -s web (or QUIET=1) says nothing unless the build fails, and then shows its output.
QUIET ?= $(if $(findstring s,$(firstword -$(MAKEFLAGS))),1)
web:
	@command -v emcmake >/dev/null || { echo "make web needs emscripten: bash scripts/install-deps (Debian emscripten)"; exit 1; }
	@bash scripts/build-web $(JOBS) $(WASM) $(WEB) $(if $(filter-out 0,$(QUIET)),quiet)

# Serves the page on this machine alone (microphones need a secure origin, which localhost is).
# A port that is taken is said in one line, before the server would print its traceback.
web-serve: web
	$(if $(shell python3 -c 'import socket, sys; s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", int(sys.argv[1])))' $(WEB_PORT) 2>/dev/null || echo taken),$(error port $(WEB_PORT) on 127.0.0.1 is taken: choose another with WEB_PORT=, e.g. make web-serve WEB_PORT=8023))
	@echo "SVsound in the browser: http://127.0.0.1:$(WEB_PORT)/  (Ctrl-C stops)"
	@python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB)

# The module in Node against the native program, and the page in a headless Chromium; skipped
# with a note when emscripten, node or chromium is missing.
test-web: program
	bash scripts/test-web $(JOBS)

clean:
	rm -rf build
