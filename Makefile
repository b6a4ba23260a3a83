.PHONY: run test deps build clean

BUILD ?= build/release

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLENKO_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $$(nproc)

run: build
	@exec $(BUILD)/desktop/velunda_plenko

test: deps
	@scripts/run-tests

clean:
	rm -rf build dist
