include(GNUInstallDirs)
# The window module's folder, and the way from the program's folder to it (the program
# looks there, so a prefix can be moved as a whole).
set(BRISHKA_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/brishka)
file(RELATIVE_PATH BRISHKA_MODULE_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${BRISHKA_MODULE_INSTALL_DIR})
set(BRISHKA_MAN_NAME "local AI image studio")

# The application icon in every size a desktop asks for, made from the one SVG at build
# time, and the page's favicon made from the small sizes.
set(BRISHKA_APP_ID io.github.brishka.Brishka)
set(BRISHKA_ICON_SVG ${PROJECT_SOURCE_DIR}/data/icons/${BRISHKA_APP_ID}.svg)
set(BRISHKA_ICON_SIZES 16 24 32 48 64 128 256 512)
set(BRISHKA_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(BRISHKA_FAVICON_ICO ${BRISHKA_ICON_DIR}/favicon.ico)

find_program(RSVG_CONVERT rsvg-convert)
find_program(ICOTOOL icotool)
if(NOT RSVG_CONVERT OR NOT ICOTOOL)
  message(FATAL_ERROR "rsvg-convert and icotool are needed for the icons: run scripts/setup.sh")
endif()

set(icon_pngs)
foreach(size IN LISTS BRISHKA_ICON_SIZES)
  set(png ${BRISHKA_ICON_DIR}/${size}/${BRISHKA_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BRISHKA_ICON_DIR}/${size}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${BRISHKA_ICON_SVG}
    DEPENDS ${BRISHKA_ICON_SVG}
    COMMENT "Icon ${size}x${size}")
  list(APPEND icon_pngs ${png})
endforeach()

add_custom_command(
  OUTPUT ${BRISHKA_FAVICON_ICO}
  COMMAND ${ICOTOOL} --create --output=${BRISHKA_FAVICON_ICO}
          ${BRISHKA_ICON_DIR}/16/${BRISHKA_APP_ID}.png ${BRISHKA_ICON_DIR}/32/${BRISHKA_APP_ID}.png
          ${BRISHKA_ICON_DIR}/48/${BRISHKA_APP_ID}.png
  DEPENDS ${icon_pngs}
  COMMENT "Favicon")
add_custom_target(brishka_icons ALL DEPENDS ${icon_pngs} ${BRISHKA_FAVICON_ICO})
