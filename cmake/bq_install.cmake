# The installed program: `cmake --install` (DESTDIR and a prefix honoured)
# and `cpack -G DEB`. The program finds its private PDF library in
# lib/brindlequay beside its bin directory; its web assets are compiled in.
if(NOT TARGET brindlequay)
  return()
endif()

set(BQ_APP_ID com.morvai.brindlequay)
set(BQ_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS brindlequay RUNTIME DESTINATION bin)
if(TARGET pdfium)
  install(TARGETS pdfium LIBRARY DESTINATION lib/brindlequay NAMELINK_SKIP)
endif()
# The PDF helper process, which the program looks for beside the library.
install(TARGETS bq-pdf-helper RUNTIME DESTINATION lib/brindlequay)
# The SVG cover helper, which the program looks for in the same place.
if(TARGET bq-svg-helper)
  install(TARGETS bq-svg-helper RUNTIME DESTINATION lib/brindlequay)
endif()
install(TARGETS bq_web_process_module LIBRARY DESTINATION lib/brindlequay/web-process)
install(FILES ${BQ_PACKAGING_DIR}/${BQ_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${BQ_PACKAGING_DIR}/${BQ_APP_ID}.xml DESTINATION share/mime/packages)
install(FILES ${BQ_PACKAGING_DIR}/${BQ_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${BQ_PACKAGING_DIR}/icons/hicolor DESTINATION share/icons)
# The manual page, compressed as Debian installs them.
set(BQ_MAN_PAGE ${CMAKE_BINARY_DIR}/brindlequay.1.gz)
add_custom_command(OUTPUT ${BQ_MAN_PAGE}
  COMMAND gzip -9 -n -c ${BQ_PACKAGING_DIR}/brindlequay.1 > ${BQ_MAN_PAGE}
  DEPENDS ${BQ_PACKAGING_DIR}/brindlequay.1)
add_custom_target(bq_man_page DEPENDS ${BQ_MAN_PAGE})
add_dependencies(brindlequay bq_man_page)
install(FILES ${BQ_MAN_PAGE} DESTINATION share/man/man1)
# Who holds the rights to what the program carries, where Debian keeps it.
install(FILES ${BQ_PACKAGING_DIR}/copyright DESTINATION share/doc/brindlequay)

set(CPACK_PACKAGE_NAME brindlequay)
set(CPACK_PACKAGE_VENDOR "Morvai")
set(BQ_PACKAGE_CONTACT "Brindle Quay maintainers <maintainers@brindlequay.invalid>"
    CACHE STRING "The Debian package's maintainer")
set(CPACK_PACKAGE_CONTACT "${BQ_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "E-book reader and library")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Where dpkg-shlibdeps looks for the private library's own dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/app)
# libcurl is loaded with the first request rather than linked, so the
# package names it itself; the fonts are those of the scripts the bundled
# serif lacks and of the interface's Chinese, found through fontconfig.
# librsvg2-common is gdk-pixbuf's SVG loader, which the SVG cover helper uses.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libcurl4 | libcurl4t64, fonts-noto-core, fonts-noto-cjk, librsvg2-common")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils")
include(CPack)
