# Sanitizer and fuzzing builds, chosen by cache variables so that presets can
# name them:
#   TARNWICK_SANITIZE  sanitizers for every target, e.g. "address,undefined"
#                      or "thread"; empty for none.
#   TARNWICK_FUZZ      builds the libFuzzer targets in fuzz/ (clang only); the
#                      libraries get fuzzer-no-link coverage plus ASan and UBSan.
set(TARNWICK_SANITIZE "" CACHE STRING "Sanitizers for every target (address,undefined or thread); empty for none")
option(TARNWICK_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

if(TARNWICK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNWICK_FUZZ needs clang (libFuzzer); configure with the fuzz preset")
  endif()
  if(TARNWICK_SANITIZE STREQUAL "")
    set(TARNWICK_SANITIZE "address,undefined")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(NOT TARNWICK_SANITIZE STREQUAL "")
  if(TARNWICK_SANITIZE MATCHES "thread" AND TARNWICK_SANITIZE MATCHES "address")
    message(FATAL_ERROR "TARNWICK_SANITIZE: thread and address cannot be combined")
  endif()
  # A fault stops the test at once with a full stack, instead of a report that
  # scrolls past while the run carries on.
  add_compile_options(-fsanitize=${TARNWICK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TARNWICK_SANITIZE})
endif()

# libstdc++ 12 offers std::expected only when __cpp_concepts says 202002L.
# Clang 16 implements what that value stands for (conditionally trivial
# special members) but still reports 201907L, so it is told the value here;
# without this no clang before 19 can compile the project against libstdc++.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(CheckCXXSourceCompiles)
  set(_expected_probe "#include <expected>\nint main() { std::expected<int, int> e = 0; return *e; }")
  set(CMAKE_REQUIRED_FLAGS "-std=c++2b")
  check_cxx_source_compiles("${_expected_probe}" TARNWICK_HAVE_EXPECTED)
  if(NOT TARNWICK_HAVE_EXPECTED)
    set(CMAKE_REQUIRED_FLAGS "-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined")
    check_cxx_source_compiles("${_expected_probe}" TARNWICK_HAVE_EXPECTED_WITH_CONCEPTS)
    if(NOT TARNWICK_HAVE_EXPECTED_WITH_CONCEPTS)
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot compile std::expected with this standard library; use clang 16 or newer")
    endif()
    add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
  endif()
  unset(CMAKE_REQUIRED_FLAGS)
endif()
