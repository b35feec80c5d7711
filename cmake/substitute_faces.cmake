# The substitute faces of the renderer: twelve TrueType files of Tinos, Arimo
# and Cousine, copied from the system's fonts-croscore (or from
# QUORVEL_FONTS_SOURCE) into the quorvel_fonts package at build time, so that
# what `pip install .` installs draws the fonts a file does not embed.
set(QUORVEL_FONTS_SOURCE "$ENV{QUORVEL_FONTS_SOURCE}" CACHE PATH "Directory of the fonts-croscore faces")
if(NOT QUORVEL_FONTS_SOURCE)
  set(QUORVEL_FONTS_SOURCE /usr/share/fonts/truetype/croscore CACHE PATH "" FORCE)
endif()

# Installed name, then the file in the source directory. Debian ships Arimo's
# regular and italic as static files; the renderer asks for the names of the
# variable-weight originals.
set(quorvel_faces
  Tinos-Regular.ttf Tinos-Regular.ttf
  Tinos-Italic.ttf Tinos-Italic.ttf
  Tinos-Bold.ttf Tinos-Bold.ttf
  Tinos-BoldItalic.ttf Tinos-BoldItalic.ttf
  "Arimo[wght].ttf" Arimo-Regular.ttf
  "Arimo-Italic[wght].ttf" Arimo-Italic.ttf
  Arimo-Bold.ttf Arimo-Bold.ttf
  Arimo-BoldItalic.ttf Arimo-BoldItalic.ttf
  Cousine-Regular.ttf Cousine-Regular.ttf
  Cousine-Italic.ttf Cousine-Italic.ttf
  Cousine-Bold.ttf Cousine-Bold.ttf
  Cousine-BoldItalic.ttf Cousine-BoldItalic.ttf)

# quorvel_add_faces(<package dir> <target>): the development tree's copy,
# refreshed when <target> builds; under scikit-build-core, install rules into
# the wheel's quorvel_fonts/fonts.
function(quorvel_add_faces pkg_dir target)
  set(copies "")
  set(faces ${quorvel_faces})
  while(faces)
    list(POP_FRONT faces installed origin)
    set(path ${QUORVEL_FONTS_SOURCE}/${origin})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${path} is missing: install the Debian package fonts-croscore "
                          "(or set QUORVEL_FONTS_SOURCE to a folder holding its faces)")
    endif()
    if(SKBUILD)
      install(FILES ${path} DESTINATION quorvel_fonts/fonts RENAME ${installed})
    else()
      list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different ${path} "${pkg_dir}/fonts/${installed}")
    endif()
  endwhile()
  if(NOT SKBUILD)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_dir}/fonts
      ${copies}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/python/quorvel_fonts/__init__.py ${pkg_dir}
      COMMENT "substitute faces to ${pkg_dir}")
  endif()
endfunction()
