# PNG images to embed are read through libpng (Debian libpng-dev).
find_package(PNG REQUIRED)
target_link_libraries(quorvel_write PUBLIC PNG::PNG)
# Editing the XMP packet of an existing file (Debian libpugixml-dev).
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
target_link_libraries(quorvel_write PUBLIC PkgConfig::PUGIXML)
