# Top-level entry points; the real build is CMake's, in build/.
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX  ?= /usr/local
DESTDIR ?=
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DZONARIUM_WERROR=ON
endif

.PHONY: all deps configure check check-389ds check-sanitize demo install bench fuzz soak clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	./scripts/install-deps

configure:
	@test -f $(BUILD)/Makefile || cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

# Installs what is missing, builds, and runs every test.
# The fuzz targets build as replay programs, so their seed corpora and kept
# regression inputs run here too.
check: deps
	cmake -S . -B $(BUILD) -DZONARIUM_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE 389ds

# The push daemon against 389 Directory Servers with content synchronization
# (over a minute: two instances, replication between them).
check-389ds: deps
	cmake -S . -B $(BUILD) -DZONARIUM_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L 389ds

# The whole suite again, built with AddressSanitizer and UBSan.
check-sanitize: deps
	./scripts/check-sanitize -LE 389ds

# A throwaway directory server with the sample data, one export, and the
# outputs checked by tinydns-data, tinydns-get and named-checkzone.
demo: deps all
	./scripts/demo

install: all
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

bench: deps all
	./bench/run

fuzz: deps
	./scripts/fuzz

soak: deps all
	./scripts/soak

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz demo-out
