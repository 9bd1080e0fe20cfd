# Velto Edit: `make run` starts the editor, `make test` runs every test.
# Both install what is missing (Debian packages as root, npm packages from the
# lock file) and build first.

BUILD      ?= build
JOBS       ?= $(shell nproc)
# Programs the end-to-end runner starts at once. Each one draws in software
# beside the runner; below 4 cores two of them starve the one that records, so
# a small machine runs one at a time.
E2E_JOBS   ?= $(shell [ $$(nproc) -ge 4 ] && echo 2 || echo 1)
PROGRAM    := $(BUILD)/velto-edit

APT_PACKAGES := build-essential cmake ninja-build pkg-config \
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin \
  nlohmann-json3-dev libgtest-dev libcurl4-openssl-dev \
  ffmpeg sox espeak-ng pocketsphinx pocketsphinx-en-us curl \
  fonts-dejavu-core fonts-noto-color-emoji xdg-utils libglib2.0-bin libglib2.0-dev \
  xvfb xauth libgl1-mesa-dri libglx-mesa0 libegl-mesa0 \
  clang-format clang-tidy

.PHONY: run test deps apt npm build lint lint-cpp lint-js test-cpp test-js test-e2e bench clean

run: deps build
	$(PROGRAM)

test: deps build
	$(MAKE) --no-print-directory lint test-cpp test-js test-e2e

deps: apt npm

# Installs the Debian packages that are not there yet (root only). Node.js and
# npm come from Debian only when no node or npm is on PATH already.
apt:
	@missing=$$(for p in $(APT_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	  done; \
	  command -v node >/dev/null || echo nodejs; \
	  command -v npm >/dev/null || echo npm); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:" $$missing; \
	    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	  else \
	    echo "missing Debian packages (run as root, or: sudo apt-get install $$missing)"; exit 1; \
	  fi; \
	fi

npm: node_modules/.package-lock.json

node_modules/.package-lock.json: package.json package-lock.json
	npm ci --no-audit --no-fund
	@touch $@

build:
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo; fi
	cmake --build $(BUILD) -j$(JOBS)

lint: lint-cpp lint-js

# The page, the tests and the benchmarks: ESLint's fault rules, Prettier's
# layout, and the JSDoc types of the pure modules checked by tsc.
lint-js:
	npx --no-install eslint .
	npx --no-install prettier --check --log-level warn .
	npx --no-install tsc -p tsconfig.json

# C++: the style of .clang-format over src/ and tests/, then the checks of
# .clang-tidy over src/ with the build's compile commands, one file per process.
CPP_SOURCES   := $(wildcard src/core/*.cpp src/shell/*.cpp)
CPP_FORMATTED := $(wildcard src/core/*.cpp src/core/*.h src/shell/*.cpp src/shell/*.h \
                   tests/*.cpp tests/*.h tests/shell/*.cpp tests/shell/*.h tests/e2e/*.cpp)

lint-cpp:
	@echo "clang-format over $(words $(CPP_FORMATTED)) files"
	@clang-format --dry-run -Werror $(CPP_FORMATTED)
	@if [ ! -f $(BUILD)/compile_commands.json ]; then $(MAKE) --no-print-directory build; fi
	@echo "clang-tidy over $(words $(CPP_SOURCES)) files"
	@printf '%s\n' $(CPP_SOURCES) | xargs -P$(JOBS) -n1 sh -c \
	  'out=$$(clang-tidy -p $(BUILD) --quiet --warnings-as-errors="*" "$$0" 2>&1); rc=$$?; \
	   printf "%s\n" "$$out" | grep -v -e "^[0-9]* warnings* generated\.$$" -e "^$$" || true; exit $$rc'

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-js:
	node --test tests/js/*.test.mjs

# Twice: offscreen (no GL at all) and on the GL path, where the rig starts an
# Xvfb X server for each program and Mesa's software GL draws the canvas and
# composites as on a desktop.
# The second pass runs on the GL path (Xvfb with Mesa's software GL), every
# file but two: the gizmo's limit drags point far outside the window, where a
# real X screen drops the pointer events. The recording files run on both
# paths (how many frames a loaded machine draws is measured in
# bench/README-media.md).
# The monitor's sound at cuts is listened to offscreen only: on the GL path a
# loaded two-core machine held the page 0.16 to 0.28 s in every play, and the
# plays that listen were sought and repeated until none was left whole.
E2E_OFFSCREEN_ONLY := tests/e2e/gizmo.test.mjs tests/e2e/monitor-sound.test.mjs
E2E_GL := $(filter-out $(E2E_OFFSCREEN_ONLY),$(wildcard tests/e2e/*.test.mjs))

# tests/e2e/run.mjs runs them as node --test does; a file ended by a fault
# inside Mesa's software GL runs once more (the reason is in that file).
test-e2e:
	node tests/e2e/run.mjs --jobs $(E2E_JOBS) tests/e2e/*.test.mjs
	VELTO_E2E_PLATFORM=xcb node tests/e2e/run.mjs --jobs $(E2E_JOBS) $(E2E_GL)

# Every benchmark: the C++ programs CMake built (regular executable files
# only: CMake's bench_*_autogen folders share their prefix), then every
# bench/*.mjs. A benchmark that fails stops the run with its status.
bench: deps build
	@for b in $(BUILD)/bench_*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	  echo "== $$b"; "$$b" || exit $$?; \
	done
	@for b in bench/*.mjs; do echo "== $$b"; node "$$b" || exit $$?; done

clean:
	rm -rf $(BUILD)
