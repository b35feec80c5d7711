# CommonMark with the GitHub extensions (Debian libcmark-gfm-dev and
# libcmark-gfm-extensions-dev; the extensions library has no pkg-config file).
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
find_library(CMARK_GFM_EXTENSIONS_LIB cmark-gfm-extensions REQUIRED)
target_link_libraries(quorvel_markdown PUBLIC ${CMARK_GFM_EXTENSIONS_LIB} PkgConfig::CMARK_GFM)
