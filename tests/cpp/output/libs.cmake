# Markdown output is read back with cmark-gfm and its table extension.
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
target_link_libraries(${t} PRIVATE PkgConfig::CMARK_GFM)
