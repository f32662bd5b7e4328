# Checked builds. Everything that links tasven_core inherits these flags through the
# tasven_checks interface library; build-time tools (pack_assets) do not link the core and
# stay unchecked, so a sanitizer finding in them cannot break the build.
#
#   TASVEN_SANITIZE  AddressSanitizer + UndefinedBehaviorSanitizer, every finding fatal.
#   TASVEN_FUZZ      libFuzzer harnesses under fuzz/ (clang only); the core is built with
#                    coverage instrumentation so the fuzzers see inside it. Implies
#                    TASVEN_SANITIZE: a fuzzer without the sanitizers finds only crashes.
#
# The usual checked build (the test command's): a clang build of the core tests and the
# harnesses only, see scripts/test.sh.

option(TASVEN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TASVEN_FUZZ "Build the libFuzzer harnesses (clang)" OFF)
# A program other than this build's tasven-cli for the tests that start the program, so that
# a checked build of the core tests need not build the window shell.
set(TASVEN_TEST_PROGRAM "" CACHE FILEPATH "tasven-cli that the tests start (default: this build's)")

add_library(tasven_checks INTERFACE)

if(TASVEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TASVEN_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  set(TASVEN_SANITIZE ON CACHE BOOL "Build with AddressSanitizer and UndefinedBehaviorSanitizer" FORCE)
  # Coverage only feeds the fuzzers: a target that sets TASVEN_NO_COVERAGE (the test program's
  # own files, a seventh quicker to compile without it) goes without.
  target_compile_options(tasven_checks INTERFACE
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:TASVEN_NO_COVERAGE>>>:-fsanitize=fuzzer-no-link>)
endif()

if(TASVEN_SANITIZE)
  set(TASVEN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang's check of calls through function pointers cannot compile coroutines (its
    # back end stops with "Cannot represent a difference across sections", LLVM issue
    # 49689); every other check of -fsanitize=undefined stays on.
    list(APPEND TASVEN_SANITIZER_FLAGS -fno-sanitize=function)
  endif()
  target_compile_options(tasven_checks INTERFACE ${TASVEN_SANITIZER_FLAGS})
  # A position-independent test program spends most of its start relocating the
  # instrumentation's tables (a second of every one of hundreds of test processes); linked
  # at a fixed address it starts in under half that.
  target_link_options(tasven_checks INTERFACE ${TASVEN_SANITIZER_FLAGS} -no-pie)
endif()
