# Packages, made with cpack (scripts/package.sh makes both):
# - on Windows, romwright-<version>-win64.zip: the three programs, a README
#   for Windows, the manual pages as text and the licence;
# - elsewhere, romwright_<version>_amd64.deb: the programs, the manual pages,
#   the udev rule, and libftdi1 recommended as the board's driver.
set(CPACK_PACKAGE_NAME romwright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the romwright authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tools for a USB SNES cartridge programmer")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "romwright programs flash cartridges, dumps game cartridges and their save"
  "RAM and writes the settings EEPROM through an FT245-based USB cartridge"
  "programmer; decanter copies a game cartridge's ROM and save RAM to files;"
  "cartsim makes virtual cartridges for trying both without a board.")
set(CPACK_STRIP_FILES ON)

set(CARTRIDGE_PACKAGE_MAINTAINER "romwright maintainers <romwright@example.org>" CACHE STRING
  "The Debian package's Maintainer field")

# The licence, where the source tree has one.
set(license_file "")
foreach(name LICENSE LICENSE.txt LICENSE.md COPYING)
  if(NOT license_file AND EXISTS ${PROJECT_SOURCE_DIR}/${name})
    set(license_file ${PROJECT_SOURCE_DIR}/${name})
  endif()
endforeach()
if(license_file)
  file(READ ${license_file} LICENSE_TEXT)
else()
  set(LICENSE_TEXT "No licence file came with these sources (LICENSE at the top of the \
source tree is packaged when it is there).")
endif()

find_program(GROFF_PROGRAM groff)
find_program(GZIP_PROGRAM gzip)
set(manual_pages romwright decanter cartsim)
set(VERSION ${PROJECT_VERSION})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME romwright-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # Text files with Windows line ends, for Notepad and the like.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/README-Windows.txt
    ${PROJECT_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/package/README.txt DESTINATION .)
  if(license_file)
    configure_file(${license_file} ${PROJECT_BINARY_DIR}/package/LICENSE.txt COPYONLY)
    install(FILES ${PROJECT_BINARY_DIR}/package/LICENSE.txt DESTINATION .)
  endif()
  # The manual pages as plain text, rendered by groff on the build machine.
  if(GROFF_PROGRAM)
    set(texts)
    foreach(page ${manual_pages})
      set(text ${PROJECT_BINARY_DIR}/package/manual/${page}.txt)
      add_custom_command(OUTPUT ${text}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package/manual
        COMMAND sh -c "${GROFF_PROGRAM} -t -man -Tutf8 -P-cbou \"$0\" | sed 's/$/\\r/' > \"$1\""
          ${PROJECT_SOURCE_DIR}/man/${page}.1 ${text}
        DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 VERBATIM)
      list(APPEND texts ${text})
    endforeach()
    add_custom_target(manual_text ALL DEPENDS ${texts})
    install(FILES ${texts} DESTINATION manual)
  else()
    message(STATUS "groff not found: the zip gets no manual pages (install groff-base)")
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CARTRIDGE_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The board's driver, loaded at run time: libftdi1, or FTDI's own D2XX
  # library, which Debian does not ship.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libftdi1-2)
  # Debian wants the manual pages and the changelog compressed, and a
  # copyright file beside the changelog.
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/romwright)
  string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(MAINTAINER "${CARTRIDGE_PACKAGE_MAINTAINER}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/changelog.in
    ${PROJECT_BINARY_DIR}/package/changelog @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/copyright
    ${PROJECT_BINARY_DIR}/package/copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/copyright DESTINATION ${docdir})
  if(GZIP_PROGRAM)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package/changelog.gz
      COMMAND ${GZIP_PROGRAM} -9nkf ${PROJECT_BINARY_DIR}/package/changelog
      DEPENDS ${PROJECT_BINARY_DIR}/package/changelog)
    add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/package/changelog.gz DESTINATION ${docdir})
  endif()
endif()

include(CPack)
