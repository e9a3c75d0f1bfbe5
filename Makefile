# Quick start: `make run` starts the application, `make test` runs every test.
# Both install what is missing first; re-running them is cheap.

SHELL := /bin/bash
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
JOBS ?= $(shell nproc)

APT_PACKAGES := build-essential cmake ninja-build pkg-config git curl ca-certificates openssl \
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libspdlog-dev libsecret-1-dev \
  libnotify-dev libhttp-parser-dev libx11-dev libxtst-dev libxdamage-dev libbrotli-dev libssl-dev libgtest-dev libgmock-dev \
  webkit2gtk-driver xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools libnotify-bin \
  openbox xcompmgr xdotool x11-xserver-utils x11-utils wmctrl \
  chromium python3 python3-websockets locales clang libclang-rt-14-dev \
  fonts-dejavu-core fonts-noto-core fonts-noto-cjk fonts-inter nodejs \
  dpkg-dev file desktop-file-utils appstream lintian

SUDO := $(if $(filter 0,$(shell id -u)),,sudo)
WEB_SOURCES := $(shell find web/src web/index.html web/vite.config.ts web/package.json web/tsconfig.json config/policy.json -type f 2>/dev/null)

.PHONY: deps build build-test builds run package test test-native test-web test-e2e test-repeat lint clean bench fuzz soak

deps: .deps/apt .deps/locales node_modules/.stamp

.deps/apt: Makefile
	@mkdir -p .deps
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi
	@touch $@

# The clock-format tests read real locale data.
.deps/locales: .deps/apt
	@for l in en_US de_DE en_GB; do locale -a 2>/dev/null | grep -qi "^$$l.utf-\?8$$" || need=1; done; \
	if [ -n "$$need" ]; then \
	  for l in en_US de_DE en_GB; do $(SUDO) sed -i "s/^# *\($$l.UTF-8 UTF-8\)/\1/" /etc/locale.gen; done; \
	  $(SUDO) locale-gen; \
	fi
	@touch $@

node_modules/.stamp: package.json package-lock.json web/package.json .deps/apt
	npm ci --no-audit --no-fund
	@touch $@

web/dist/index.html: node_modules/.stamp $(WEB_SOURCES)
	npm --prefix web run build

build: deps web/dist/index.html
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEZOROR_BUILD_TESTS=OFF -DVEZOROR_DEV_BUILD=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Line tables are all the sanitizers' reports and a backtrace need; full
# debug information costs the test build a fifth of its compile time.
build-test: deps web/dist/index.html
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVEZOROR_SANITIZE=ON -DVEZOROR_DEV_BUILD=ON
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)

# Both builds, the web unit tests and the lint at once: the release build
# fills the test build's idle tail (its links), ninja shares the cores, and
# the web unit tests and the lint need neither build. Each one's output is
# printed when it ends.
builds: deps web/dist/index.html
	$(MAKE) --no-print-directory -j4 --output-sync=target build build-test test-web lint

run: build
	./$(BUILD_DIR)/parlino-vezoror

# The Debian package, of the build `make run` makes (optimised, without the
# development and test switches; its debug information is stripped), into
# the top folder: parlino-vezoror_<version>_amd64.deb.
package: build
	rm -rf $(BUILD_DIR)/package parlino-vezoror_*.deb
	cpack --config $(BUILD_DIR)/CPackConfig.cmake -B $(CURDIR)/$(BUILD_DIR)/package
	mv $(BUILD_DIR)/package/parlino-vezoror_*.deb .

lint: deps
	node tools/gen-operations.mjs --check
	npm --prefix web run lint

# Window-manager and pointer tests (label `display`) race the X server now
# and then; one that fails is run again, up to three times, before the run
# fails. Every other test runs once: a second try would hide a real race.
test-native: build-test
	cd $(TEST_BUILD_DIR) && xvfb-run -a dbus-run-session -- sh -c \
	  'ctest --output-on-failure -j $(JOBS) -LE display && ctest --output-on-failure --repeat until-pass:3 -L display'

test-web: deps
	npm --prefix web test

# The build `make run` makes is there too: a test checks it has none of the
# development and test switches. Its package is installed, started and
# purged again, which needs root or sudo without a password.
test-e2e: build-test build package
	VEZOROR_BINARY=$(CURDIR)/$(TEST_BUILD_DIR)/parlino-vezoror VEZOROR_OBS_HARNESS=$(CURDIR)/$(TEST_BUILD_DIR)/obs_harness \
	  VEZOROR_RELEASE_BINARY=$(CURDIR)/$(BUILD_DIR)/parlino-vezoror VEZOROR_PACKAGE="$$(echo $(CURDIR)/parlino-vezoror_*.deb)" \
	  xvfb-run -a dbus-run-session -- npm run e2e

# Flake hunting: the browser and application files N times over (5 unless
# given), then each failure with its round, file and test. FILES narrows the
# run to some files.
N ?= 5
test-repeat: build-test build
	VEZOROR_BINARY=$(CURDIR)/$(TEST_BUILD_DIR)/parlino-vezoror VEZOROR_OBS_HARNESS=$(CURDIR)/$(TEST_BUILD_DIR)/obs_harness \
	  VEZOROR_RELEASE_BINARY=$(CURDIR)/$(BUILD_DIR)/parlino-vezoror xvfb-run -a dbus-run-session -- node tools/test-repeat.mjs $(N) $(FILES)

# `builds` runs test-web and the lint beside the two builds.
test: builds test-native test-e2e

# Benchmarks (not part of `make test`), each against a peer in the same run:
# the overlay server's fan-out against a Node `ws` peer, measured by a native
# load client, the application's start-up and memory against a bare
# WebKitGTK program, and a caption's push to paint over 200 pushes against
# bare text on the same events, and what going live costs the machine against a bare
# window showing only the level meter. The build honours the test switches, which only the
# memory run sets: it opens overlay windows through the driver.
BENCH_BUILD_DIR ?= build-bench
bench: deps web/dist/index.html
	cmake -S . -B $(BENCH_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEZOROR_DEV_BUILD=ON
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS) --target obs_harness fanout_bench parlino-vezoror bare_webview
	./$(BENCH_BUILD_DIR)/fanout_bench --harness $(CURDIR)/$(BENCH_BUILD_DIR)/obs_harness \
	  --peer $(CURDIR)/tests/bench/ws-peer-server.mjs --node $$(command -v node)
	xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx tests/bench/startup-bench.ts \
	  $(CURDIR)/$(BENCH_BUILD_DIR)/parlino-vezoror $(CURDIR)/$(BENCH_BUILD_DIR)/bare_webview
	VEZOROR_BINARY=$(CURDIR)/$(BENCH_BUILD_DIR)/parlino-vezoror VEZOROR_CAPTION_PUSHES=200 xvfb-run -a dbus-run-session -- \
	  npx vitest run --config tests/e2e/vitest.config.ts tests/e2e/acceptance/caption-road.test.ts
	dbus-run-session -- npx tsx tests/bench/live-cost.ts \
	  $(CURDIR)/$(BENCH_BUILD_DIR)/parlino-vezoror $(CURDIR)/$(BENCH_BUILD_DIR)/bare_webview

# A whole service compressed, with faults (not part of `make test`; a short
# form of it runs there): an optimised build that accepts automation, so its
# memory figures mean something. SOAK_MINUTES of captions (20: the caption
# count of a two-hour service), SOAK_FINAL_MS apart per language (500),
# SOAK_SEED for the fault schedule; the script makes its own X display.
SOAK_BUILD_DIR ?= build-soak
SOAK_MINUTES ?= 20
soak: deps web/dist/index.html
	cmake -S . -B $(SOAK_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEZOROR_DEV_BUILD=ON -DVEZOROR_BUILD_TESTS=OFF
	cmake --build $(SOAK_BUILD_DIR) -j $(JOBS) --target parlino-vezoror
	SOAK_MINUTES=$(SOAK_MINUTES) VEZOROR_BINARY=$(CURDIR)/$(SOAK_BUILD_DIR)/parlino-vezoror \
	  dbus-run-session -- npx tsx tests/soak/soak.ts

# Fuzzing by hand (the test pass only replays the seeds and the regression
# cases); the targets are built for this alone.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS := request_head ws_session decoders
fuzz: build-test
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))
	cd $(TEST_BUILD_DIR)/fuzz && for t in $(FUZZ_TARGETS); do \
	  ./$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -use_value_profile=1 -timeout=10 -artifact_prefix=./ \
	    corpus/$$t $(CURDIR)/tests/fuzz/corpus/$$t $(CURDIR)/tests/fuzz/regressions/$$t || exit 1; \
	done

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) web/dist .deps parlino-vezoror_*.deb
