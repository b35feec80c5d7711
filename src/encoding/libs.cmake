# The glyph list, encoding and standard-14 width tables are generated from the
# Debian packages aglfn and texlive-fonts-recommended.
find_program(QUORVEL_PYTHON3 python3 REQUIRED)
set(QUORVEL_AGL_DIR /usr/share/aglfn CACHE PATH "Adobe Glyph List files (Debian aglfn)")
set(QUORVEL_AFM_DIR /usr/share/texlive/texmf-dist/fonts/afm/adobe CACHE PATH
    "Adobe core-font AFM files (Debian texlive-fonts-recommended)")
set(_enc_gen ${PROJECT_BINARY_DIR}/generated/encoding)
file(MAKE_DIRECTORY ${_enc_gen})
add_custom_command(
  OUTPUT ${_enc_gen}/tables.cpp
  COMMAND ${QUORVEL_PYTHON3} ${PROJECT_SOURCE_DIR}/src/encoding/gen_tables.py
          ${QUORVEL_AGL_DIR} ${QUORVEL_AFM_DIR} ${_enc_gen}/tables.cpp
  DEPENDS ${PROJECT_SOURCE_DIR}/src/encoding/gen_tables.py
          ${QUORVEL_AGL_DIR}/glyphlist.txt ${QUORVEL_AGL_DIR}/aglfn.txt ${QUORVEL_AGL_DIR}/zapfdingbats.txt
  COMMENT "Generating encoding tables"
  VERBATIM)
target_sources(quorvel_encoding PRIVATE ${_enc_gen}/tables.cpp)
