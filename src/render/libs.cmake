# DCT images decode through libjpeg-turbo (Debian libjpeg62-turbo-dev).
find_package(JPEG REQUIRED)
target_link_libraries(quorvel_render PUBLIC JPEG::JPEG)
# Hidden symbols bind inside the module: calls between the rasteriser's
# functions are direct and may be inlined, not routed through the PLT.
set_target_properties(quorvel_render PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
