# PNG images to embed are read through libpng (Debian libpng-dev).
find_package(PNG REQUIRED)
target_link_libraries(quorvel_write PUBLIC PNG::PNG)
