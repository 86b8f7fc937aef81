# The two commands of the project: `make run` and `make test`.
# Everything else here is a step they take.

BUILD    ?= build
TYPE     ?= RelWithDebInfo
SANITIZE ?= OFF
WERROR   ?= OFF
JOBS     ?= $(shell nproc)

.PHONY: all setup configure build test run bench clean

all: build

setup:
	@tools/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE) \
	  -DVORNA_SANITIZE=$(SANITIZE) -DVORNA_WERROR=$(WERROR) >/dev/null

build: configure
	@ninja -C $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(BUILD)/agent-vorna ]; then exec $(BUILD)/agent-vorna; \
	else echo "agent-vorna: the application is not built yet; the engine and its tests are (make test)"; fi

bench: build
	@for b in $(BUILD)/bench/*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-*
