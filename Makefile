# Thin wrapper over CMake. `make` builds everything (simulator, firmware,
# media, tests); `make run` starts the player in the simulator; `make test`
# runs every test; `make demo` writes up a tour of the player in build/demo/.
BUILD ?= build
JOBS  ?= $(shell nproc)
SIM    = $(BUILD)/bin/zorl-sim
# The front end of `make run`: web (the board as a local web page) or terminal.
UI    ?= web
# MEDIA=DIR (or DIR/manifest): run with that media set, as zorl-media makes.
MEDIA ?=
MEDIA_ARG = $(if $(MEDIA),--media $(if $(wildcard $(MEDIA)/manifest),$(MEDIA)/manifest,$(MEDIA)))

.PHONY: all setup configure build image run test bench demo clean

all: build

setup:
	@scripts/setup

$(BUILD)/CMakeCache.txt:
	@scripts/setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j$(JOBS)

image: configure
	cmake --build $(BUILD) --target firmware

run: build
	$(SIM) --ui $(UI) $(MEDIA_ARG) $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

bench: build
	$(BUILD)/bin/zorl-bench

# The tour: a scenario that uses the player as a person would, written up
# in $(BUILD)/demo/ (index.html, screenshots, sound, serial log, trace).
demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo
	$(SIM) --headless --scenario tests/scenarios/tour.scn --media $(BUILD)/media/manifest \
	  --audio-out $(BUILD)/demo/tour.wav --report $(BUILD)/demo $(BUILD)/firmware/zorl.elf \
	  >/dev/null
	@echo "The tour, written up in $(BUILD)/demo/index.html:"
	@cat $(BUILD)/demo/figures.txt

clean:
	rm -rf $(BUILD)
