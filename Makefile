# Veltrane: build, test and try the look-ahead limiter.
#   make demo    render the built-in demo clip (deps, the renderer alone, render)
#   make test    deps, Release build, the whole test suite under Xvfb
#   make         Release build only
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

DEB_PACKAGES := build-essential cmake pkg-config ccache \
	juce-modules-source juce-tools lv2-dev \
	libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev \
	libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev \
	libgl-dev libgl1-mesa-dri libglu1-mesa-dev mesa-utils \
	libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev \
	libgtest-dev libgmock-dev googletest libbenchmark-dev \
	libcli11-dev libebur128-dev libsndfile1-dev lilv-utils liblilv-dev fonts-liberation2 \
	xvfb xauth x11-utils xdotool imagemagick \
	clang libclang-rt-14-dev valgrind \
	libtag1-dev libssl-dev slurm-wlm munge parallel

.PHONY: all build deps test demo install test-asan test-tsan fuzz soak bench clean

all: build

deps:
	@missing=$$(dpkg-query -W -f='$${Package} $${Status}\n' $(DEB_PACKAGES) 2>/dev/null | grep -v 'install ok installed' | cut -d' ' -f1; \
	  for p in $(DEB_PACKAGES); do dpkg-query -W $$p >/dev/null 2>&1 || echo $$p; done); \
	missing=$$(echo $$missing | tr ' ' '\n' | sort -u | tr '\n' ' '); \
	if [ -n "$${missing// /}" ]; then \
	  echo "Installing: $$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)
	@echo "Bundles:"; ls -d $(BUILD)/binding/Veltrane_artefacts/Release/*/* 2>/dev/null || true

test: deps build
	cd $(BUILD) && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j1

# The built-in demo clip through the limiter in true-peak mode, with the
# ceiling at -1 dBTP as delivery asks: the audio, a picture of it and the
# loudness report, all in $(BUILD)/demo. Only the renderer is built for it.
demo: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target veltrane-render
	mkdir -p $(BUILD)/demo
	set -o pipefail; $(BUILD)/tools/render/veltrane-render --demo --force -o $(BUILD)/demo/demo.wav \
	  --threshold -6 --ceiling -1 --true-peak on --plot $(BUILD)/demo/demo.png | tee $(BUILD)/demo/report.txt
	@echo "Listen to $(BUILD)/demo/demo.wav; see $(BUILD)/demo/demo.png"

install: build
	mkdir -p ~/.vst3 ~/.lv2
	cp -r $(BUILD)/binding/Veltrane_artefacts/Release/VST3/Veltrane.vst3 ~/.vst3/
	cp -r $(BUILD)/binding/Veltrane_artefacts/Release/LV2/Veltrane.lv2 ~/.lv2/
	@echo "Installed Veltrane.vst3 in ~/.vst3 and Veltrane.lv2 in ~/.lv2"

test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_SANITIZE=address
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j1

test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_SANITIZE=thread
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j1

# Ten simulated hours of heavy limiting through the whole processor, then
# 20 seeds of every combination of random mode, link, look-ahead and
# threshold changes (rates, layouts, materials, auto-gain on and off).
soak: deps build
	VELTRANE_SOAK_HOURS=10 $(BUILD)/tests/veltrane_tests --gtest_filter='LongRunning.HoursOfLimitingLeaveNoResidue'
	VELTRANE_TRANSITION_RUNS=20 $(BUILD)/tests/veltrane_tests --gtest_filter='Transitions.ManySeedsOfEveryCombination'

# libFuzzer on the state loaders of the limiter and the compressor and on the
# renderer's catalogue manifest reader, under
# AddressSanitizer and UBSan, each stopping at its first report. Each fuzzer
# runs FUZZ_RUNS inputs or FUZZ_SECONDS, whichever ends first; all always
# run, and the target fails when any has a finding (written to
# build-fuzz/<name>-crash-*). Inputs that reach new code are kept in
# build-fuzz/corpus-<name> and start the next run.
FUZZ_RUNS ?= 1000000
FUZZ_SECONDS ?= 120
FUZZ_ENV := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_FUZZ=ON
	cmake --build build-fuzz -j$(JOBS) --target veltrane_fuzz_limiter_state veltrane_fuzz_compressor_state veltrane_fuzz_catalogue_manifest
	@status=0; for pair in limiter_state:limiter compressor_state:compressor catalogue_manifest:manifest; do \
	  name=$${pair%%:*}; seeds=$${pair#*:}; \
	  mkdir -p build-fuzz/corpus-$$seeds; \
	  echo "== fuzzing $$name"; \
	  $(FUZZ_ENV) build-fuzz/fuzz/veltrane_fuzz_$$name -runs=$(FUZZ_RUNS) -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=build-fuzz/$$seeds- build-fuzz/corpus-$$seeds fuzz/seeds/$$seeds || status=1; \
	done; \
	if [ $$status -ne 0 ]; then echo "make fuzz: a fuzzer has a finding (build-fuzz/*-crash-*, *-leak-*, *-timeout-*)"; fi; \
	exit $$status

bench: deps build
	$(BUILD)/bench/veltrane_bench

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
