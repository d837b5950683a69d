# The tools that run on the build machine: kmc (the resource compiler) and kkey (the key pairs
# and the resource manifest) run during the build, and the tests and scripts use the build
# machine's rxa and kreg. A native build runs its own targets. A cross build cannot run what it
# builds, so it configures this same source tree a second time for the build machine (in
# host/ of the build directory, without tests) and runs the programs built there.
#
# The host build carries the key this build carries: with KILN_PUBLIC_KEY the maker's, else
# this build's own pair, which the host build makes in this build's keys/ (KILN_KEY_DIR) as
# part of its rxa; so the host rxa expects the key of this build's stagers, and no second pair
# is made.
#
# Sets, for the custom commands that run a tool:
#   KILN_KMC, KILN_KKEY, KILN_HOST_RXA, KILN_HOST_KREG   the command (a target or a path)
#   KILN_HOST_TOOLS_DEPENDS                              what such a command depends on
if(NOT CMAKE_CROSSCOMPILING)
  set(KILN_KMC kmc)
  set(KILN_KKEY kkey)
  set(KILN_HOST_RXA rxa)
  set(KILN_HOST_KREG kreg)
  set(KILN_HOST_TOOLS_DEPENDS "")
  return()
endif()

include(ExternalProject)
if(NOT KILN_PUBLIC_KEY)
  set(kiln_host_keys ${KILN_KEY_DIR}/stager.pub ${KILN_KEY_DIR}/stager.pem)
endif()

set(KILN_HOST_DIR ${CMAKE_BINARY_DIR}/host)
set(KILN_KMC ${KILN_HOST_DIR}/tools/kmc/kmc)
set(KILN_KKEY ${KILN_HOST_DIR}/tools/kkey/kkey)
set(KILN_HOST_RXA ${KILN_HOST_DIR}/tools/rxa/rxa)
set(KILN_HOST_KREG ${KILN_HOST_DIR}/tools/kreg/kreg)

# With make, the host build joins the outer build's job server; otherwise it gets a few jobs of
# its own, which the outer build mostly waits for (everything needs the resources kmc makes).
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(kiln_host_build $(MAKE) kmc kkey rxa kreg)
else()
  set(kiln_host_build ${CMAKE_COMMAND} --build <BINARY_DIR> --target kmc kkey rxa kreg -j4)
endif()

# The host build uses the build machine's default compilers: the cross build's toolchain file,
# compilers and flags are not passed on. BUILD_ALWAYS lets the host build decide what changed
# in the shared sources.
ExternalProject_Add(kiln_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${KILN_HOST_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKILN_BUILD_TESTS=OFF -DKILN_BUILD_BENCH=OFF
             -DKILN_PUBLIC_KEY=${KILN_PUBLIC_KEY} -DKILN_KEY_DIR=${KILN_KEY_DIR}
  BUILD_COMMAND ${kiln_host_build}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${KILN_KMC} ${KILN_KKEY} ${KILN_HOST_RXA} ${KILN_HOST_KREG} ${kiln_host_keys}
  STEP_TARGETS build
)
set(KILN_HOST_TOOLS_DEPENDS kiln_host_tools)
