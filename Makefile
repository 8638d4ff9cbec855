# Thin wrapper over CMake. `make` builds everything (simulator, firmware,
# media, tests); `make run` starts the player in the simulator; `make test`
# runs every test.
BUILD ?= build
JOBS  ?= $(shell nproc)
SIM    = $(BUILD)/bin/zorl-sim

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
	$(SIM) $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

bench: build
	$(BUILD)/bin/zorl-bench

clean:
	rm -rf $(BUILD)
