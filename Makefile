# The two commands of the project: `make run` and `make test`.
# Everything else here is a step they take.

BUILD    ?= build
TYPE     ?= RelWithDebInfo
SANITIZE ?= OFF
WERROR   ?= OFF
JOBS     ?= $(shell nproc)
PREFIX   ?= $(HOME)/.local

.PHONY: all setup configure build test run bench install clean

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

# The program, its desktop entry and its icon, under PREFIX (~/.local by
# default), where launch at login can use it: both programs and their
# product facts in one folder, PREFIX/lib/dador-vorna, and PREFIX/bin/agent-vorna
# linking into it.
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX) --strip >/dev/null
	@echo "installed agent-vorna and vorna in $(PREFIX)/lib/dador-vorna, agent-vorna linked in $(PREFIX)/bin"

bench: build
	@for b in $(BUILD)/bench/*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-*
