.PHONY: run test deps build clean

BUILD ?= build/release
# Parallel build and test jobs; fewer keep a shared machine responsive.
JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLENKO_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@exec $(BUILD)/desktop/velunda_plenko

test: deps
	@JOBS=$(JOBS) scripts/run-tests

clean:
	rm -rf build dist
