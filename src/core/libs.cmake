pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(quorvel_core PUBLIC PkgConfig::ICU_UC)
find_package(ZLIB REQUIRED)
target_link_libraries(quorvel_core PUBLIC ZLIB::ZLIB)
find_package(fmt REQUIRED)
target_link_libraries(quorvel_core PUBLIC fmt::fmt)
# The predefined CMap archives, packed from poppler-data at build time.
include(${PROJECT_SOURCE_DIR}/src/core/cmap/archives.cmake)
# SASLprep of AES-256 passwords: libidn's stringprep (Debian libidn-dev).
pkg_check_modules(LIBIDN REQUIRED IMPORTED_TARGET libidn)
target_link_libraries(quorvel_core PUBLIC PkgConfig::LIBIDN)
# Test builds can force the instruction-set level kernels take (core/cpu.h's ScopedIsa); the
# tests' targets define the same.
if(QUORVEL_TESTS)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/core/cpu.cpp TARGET_DIRECTORY quorvel_core
                              PROPERTIES COMPILE_DEFINITIONS QUORVEL_ISA_OVERRIDE)
endif()
