# `cmake --install` (DESTDIR respected) and `make package` (a .deb through CPack).
#
#   bin/brishka                                 the program
#   lib/brishka/libbrishka_window.so            its window module (found relative to bin/)
#   share/applications/<id>.desktop             menu entry
#   share/metainfo/<id>.metainfo.xml            AppStream metadata
#   share/icons/hicolor/{N}x{N,scalable}/apps   the icon
#   share/man/man1/brishka.1.gz                 made from `brishka --help`
#   share/doc/brishka/                          copyright, changelog, font licence
set(BRISHKA_RELEASE_DATE "2026-12-15" CACHE STRING "Date of this version's release (AppStream metadata)")

install(TARGETS brishka RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS brishka_window LIBRARY DESTINATION ${BRISHKA_MODULE_INSTALL_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/data/${BRISHKA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/data/${BRISHKA_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${BRISHKA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${BRISHKA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${BRISHKA_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN LISTS BRISHKA_ICON_SIZES)
  install(FILES ${BRISHKA_ICON_DIR}/${size}/${BRISHKA_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The manual page says what --help says, so the two never disagree. Compressed with
# -n so that the same program gives the same file.
find_program(HELP2MAN help2man)
find_program(GZIP_PROGRAM gzip REQUIRED)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man is needed for the manual page: run scripts/setup.sh")
endif()
set(man_page ${CMAKE_BINARY_DIR}/man/brishka.1)
add_custom_command(
  OUTPUT ${man_page}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man/home
  # The version is given rather than read from `brishka --version`, whose "Brishka"
  # would become the page's name; the program still runs for --help, in a HOME of its own.
  COMMAND ${CMAKE_COMMAND} -E env HOME=${CMAKE_BINARY_DIR}/man/home
          ${HELP2MAN} --no-info --section=1 --name=${BRISHKA_MAN_NAME} --version-string=${BRISHKA_VERSION}
          --output=${man_page} $<TARGET_FILE:brishka>
  COMMAND ${GZIP_PROGRAM} -9nf ${man_page}
  DEPENDS brishka
  COMMENT "Manual page from brishka --help"
  VERBATIM)
add_custom_target(brishka_man ALL DEPENDS ${man_page}.gz)
install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/brishka)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/changelog ${CMAKE_BINARY_DIR}/changelog
  COMMAND ${GZIP_PROGRAM} -9nf ${CMAKE_BINARY_DIR}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/data/changelog
  COMMENT "Changelog"
  VERBATIM)
add_custom_target(brishka_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright ${CMAKE_BINARY_DIR}/changelog.gz
              ${PROJECT_SOURCE_DIR}/third_party/fonts/OFL.txt
        DESTINATION ${doc_dir})

# The package. Its dependencies are what dpkg-shlibdeps finds the program and the
# window module linked against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brishka)
set(CPACK_PACKAGE_VENDOR "The Brishka developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local AI image studio")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brishka developers <brishka@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/brishka/brishka")
# The summary is the description's first line; this is the rest.
set(CPACK_PACKAGE_DESCRIPTION "Brishka generates images from text prompts with AI models hosted on your own
machine or server (Ollama, optionally an OpenAI-compatible image server and an
upscaling service). It improves and translates prompts, runs batches from
prompt variables, describes and upscales images, and keeps a searchable,
tagged history organised in folders.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
include(CPack)
