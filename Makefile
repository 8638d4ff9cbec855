# Thin wrapper over CMake. `make` builds everything (simulator, firmware,
# media, tests, fuzzers); `make run` starts the player in the simulator;
# `make test` runs every test; `make demo` writes up a tour of the player in
# build/demo/; `make fuzz` fuzzes the input parsers.
# `make test SANITIZE=1` builds and runs the suite under ASan and UBSan in
# build-asan/; `make fuzz` fuzzes each input parser for FUZZ_SECONDS.
SANITIZE ?=
ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_FLAGS += -DZORL_SANITIZE=ON
# Any report fails the test that caused it; the only suppressions are for
# leaks inside Unicorn's and libvorbis's own libraries (tests/sanitizer.supp
# says why).
export ASAN_OPTIONS = detect_leaks=1:exitcode=99:strict_string_checks=1
export LSAN_OPTIONS = suppressions=$(CURDIR)/tests/sanitizer.supp:print_suppressions=0
export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1:exitcode=99
else
BUILD ?= build
endif
JOBS  ?= $(shell nproc)
SIM    = $(BUILD)/bin/zorl-sim
FUZZ_SECONDS ?= 60
FUZZERS = elf manifest scenario wav snapshot png jpeg sound
# The front end of `make run`: web (the board as a local web page) or terminal.
UI    ?= web
# MEDIA=DIR (or DIR/manifest): run with that media set, as zorl-media makes.
MEDIA ?=
MEDIA_ARG = $(if $(MEDIA),--media $(if $(wildcard $(MEDIA)/manifest),$(MEDIA)/manifest,$(MEDIA)))

.PHONY: all setup configure build image run test bench demo fuzz load program new-program coverage clean

all: build

setup:
	@scripts/setup

$(BUILD)/CMakeCache.txt:
	@scripts/setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j$(JOBS)

image: configure
	cmake --build $(BUILD) --target firmware

run: build
	$(SIM) $(if $(findstring --ui,$(ARGS)),,--ui $(UI)) $(MEDIA_ARG) $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

bench: build
	$(BUILD)/bin/zorl-bench $(SECTIONS)

# The tour: a scenario that uses the player as a person would, written up
# in $(BUILD)/demo/ (index.html, screenshots, sound, serial log, trace).
demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo
	$(SIM) --headless --scenario tests/scenarios/tour.scn --media $(BUILD)/media/manifest \
	  --audio-out $(BUILD)/demo/tour.wav --report $(BUILD)/demo $(BUILD)/firmware/zorl.elf \
	  >/dev/null
	@echo "The tour, written up in $(BUILD)/demo/index.html:"
	@cat $(BUILD)/demo/figures.txt

# A program of your own on the drivers, without a CMake file:
# `make program SRC=path/to/main.cpp` gives $(PROGRAMS)/NAME.elf, NAME being
# the file's name (its folder's for a main.cpp) unless NAME= says otherwise;
# SRC may list several files. docs/programs.md has the rest.
PROGRAMS ?= $(BUILD)/programs
program:
	@scripts/build-program --out $(PROGRAMS) $(if $(NAME),--name $(NAME)) $(SRC)

# A folder to start a program from, anywhere: `make new-program DIR=~/blink`
# writes main.cpp, CMakeLists.txt, blink.scn and README.md there.
new-program:
	@scripts/new-program $(DIR) $(NAME)

# The firmware's line coverage over the project's own tests (the firmware
# and simulator tests, and the scenarios, each run adding a tracefile with
# ZORL_COVERAGE_DIR set), merged by lcov and rendered by genhtml in
# $(BUILD)/coverage/index.html.
coverage: build
	rm -rf $(BUILD)/coverage && mkdir -p $(BUILD)/coverage/data
	cd $(BUILD) && ZORL_COVERAGE_DIR=$(abspath $(BUILD))/coverage/data \
	  ctest -j$(JOBS) -E '^(fuzz|web)\.' >$(abspath $(BUILD))/coverage/tests.log 2>&1 || \
	  echo "coverage: some tests failed (see $(BUILD)/coverage/tests.log); their runs still count"
	@set -e; cd $(BUILD)/coverage/data && ls | grep '\.info$$' | sed 's/^/-a /' | \
	  xargs lcov -q -o ../all.info
	lcov -q --extract $(BUILD)/coverage/all.info '$(abspath .)/firmware/*' -o $(BUILD)/coverage/firmware.info
	genhtml -q --demangle-cpp -t "Zorl firmware" -o $(BUILD)/coverage $(BUILD)/coverage/firmware.info
	@lcov --summary $(BUILD)/coverage/firmware.info 2>&1 | grep -E 'lines|functions'
	@echo "The firmware's coverage: $(BUILD)/coverage/index.html"

# Loads the image and the media onto a real S3CEV40 board through a JTAG
# server's GDB port and starts it (tools/README.md, "Loading onto a real
# board"). JTAG is the server's HOST:PORT; OpenOCD serves localhost:3333.
# MEDIA as for `make run` (default: the build's set).
JTAG ?= localhost:3333
load: build
	tools/board/zorl-load --server $(JTAG) --elf $(BUILD)/firmware/zorl.elf \
	  $(if $(MEDIA_ARG),$(MEDIA_ARG),--media $(BUILD)/media/manifest)
# Each fuzzer for FUZZ_SECONDS under ASan and UBSan, from its seeds and
# regression inputs (read only) and a working corpus in the build tree;
# a crash leaves its input in $(BUILD)/fuzz/artifacts/.
fuzz: build
	@test -x $(BUILD)/fuzz/fuzz_elf || { echo "fuzz: clang with libFuzzer is missing (scripts/setup installs it)"; exit 2; }
	@mkdir -p $(BUILD)/fuzz/artifacts
	@set -e; for t in $(FUZZERS); do \
	  mkdir -p $(BUILD)/fuzz/corpus/$$t; \
	  seeds=fuzz/$$t/seeds; [ -d $$seeds ] || seeds=$(BUILD)/fuzz/seeds/$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS)s"; \
	  $(BUILD)/fuzz/fuzz_$$t $(BUILD)/fuzz/corpus/$$t $$seeds fuzz/$$t/regressions \
	    -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)/fuzz/artifacts/$$t- 2>$(BUILD)/fuzz/$$t.log \
	    || { tail -40 $(BUILD)/fuzz/$$t.log; echo "fuzz: $$t failed, its input is in $(BUILD)/fuzz/artifacts/"; exit 1; }; \
	  grep -E "^stat::number_of_executed_units|^Done" $(BUILD)/fuzz/$$t.log | tr '\n' ' '; echo; \
	done

clean:
	rm -rf $(BUILD)
