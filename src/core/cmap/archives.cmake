# The predefined-CMap archives are packed at build time from Debian's
# poppler-data CMap files; the archive code inflates them with zlib.
find_program(QUORVEL_PYTHON3 python3 REQUIRED)
find_package(ZLIB REQUIRED)
set(QUORVEL_CMAP_DIR /usr/share/poppler/cMap CACHE PATH "CMap resources (Debian poppler-data)")
set(_cmap_gen ${PROJECT_BINARY_DIR}/generated/cmap)
file(MAKE_DIRECTORY ${_cmap_gen})
add_custom_command(
  OUTPUT ${_cmap_gen}/archives.cpp
  COMMAND ${QUORVEL_PYTHON3} ${PROJECT_SOURCE_DIR}/src/core/cmap/gen_archives.py ${QUORVEL_CMAP_DIR}
          ${_cmap_gen}/archives.cpp
  DEPENDS ${PROJECT_SOURCE_DIR}/src/core/cmap/gen_archives.py
  COMMENT "Packing predefined CMaps"
  VERBATIM)
target_sources(quorvel_core PRIVATE ${_cmap_gen}/archives.cpp)
target_link_libraries(quorvel_core PUBLIC ZLIB::ZLIB)
