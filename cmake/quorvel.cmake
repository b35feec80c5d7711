# Shared build settings and the one-target-per-area helper.

# -Wrestrict: GCC 12 reports false overlaps in inlined std::string concatenation.
set(QUORVEL_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
    # clang marks libstdc++ 12's std::stable_sort deprecated.
    $<$<CXX_COMPILER_ID:Clang>:-Wno-deprecated-declarations>)
# The engine computes in the precision it states; no fused multiply-add.
set(QUORVEL_FLAGS -ffp-contract=off)

if(QUORVEL_FUZZ)
  # The libraries carry coverage instrumentation; each target adds the fuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QUORVEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # GCC 12's flow analysis under the instrumentation reports uninitialised
  # reads inside libstdc++'s variant moves that cannot happen.
  list(APPEND QUORVEL_WARNINGS $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
elseif(QUORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# libstdc++'s bounds and precondition checks, in every build that runs tests.
if(QUORVEL_TESTS OR QUORVEL_SANITIZE OR QUORVEL_TSAN OR QUORVEL_FUZZ)
  set(quorvel_assertions_default ON)
else()
  set(quorvel_assertions_default OFF)
endif()
option(QUORVEL_ASSERTIONS "Build with libstdc++'s assertions" ${quorvel_assertions_default})
if(QUORVEL_ASSERTIONS)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
else()
  # Without the assertions GCC 12 inlines libstdc++'s variant moves further
  # and reports uninitialised reads in them that cannot happen.
  list(APPEND QUORVEL_WARNINGS $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
endif()

find_package(PkgConfig REQUIRED)

# quorvel_area(name DEPS targets...): a library from every .cpp under
# src/<name>/, public include root src/.
function(quorvel_area name)
  cmake_parse_arguments(A "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  set(target quorvel_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${QUORVEL_WARNINGS} PUBLIC ${QUORVEL_FLAGS})
    target_link_libraries(${target} PUBLIC ${A_DEPS} ${A_LIBS})
    # Extra per-area libraries (zlib, ICU, ...) are named in src/<name>/libs.cmake.
    if(EXISTS ${PROJECT_SOURCE_DIR}/src/${name}/libs.cmake)
      include(${PROJECT_SOURCE_DIR}/src/${name}/libs.cmake)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} INTERFACE ${QUORVEL_FLAGS})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
endfunction()

# -O2, not -O3: GCC 12's -O3 inlining raises false -Warray-bounds and
# -Wstringop-overflow reports inside libstdc++, and the speed is the same here.
string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")

# Test builds (never an installed one) let QUORVEL_TEST_WORKERS force the
# processor count every worker pool is sized from (src/py adds the module's
# private hooks that report it). Only the files that hold them are
# compiled with the definition.
if(QUORVEL_TESTS AND NOT SKBUILD)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/core/parallel.cpp APPEND PROPERTY COMPILE_DEFINITIONS QUORVEL_TEST_HOOKS)
endif()
