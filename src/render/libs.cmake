# DCT images decode through libjpeg-turbo (Debian libjpeg62-turbo-dev).
find_package(JPEG REQUIRED)
target_link_libraries(quorvel_render PUBLIC JPEG::JPEG)
