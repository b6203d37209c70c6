# The manual page, the package's own documents, and the Debian package that
# CPack makes of the install: `cpack -G DEB` in the build folder gives
# corvel_<version>_<arch>.deb, for /usr. Included after the program's own
# install rules, whose files it packs as they stand.

find_program(GZIP_EXECUTABLE gzip REQUIRED)

set(CORVEL_PACKAGE_MAINTAINER "The Corvel developers <maintainers@corvel.app>"
  CACHE STRING "Maintainer field of the Debian package")

# The date of this version's release, from the AppStream metadata, which
# software centres show: the changelog says the same.
file(STRINGS ${CMAKE_SOURCE_DIR}/data/${CORVEL_APP_ID}.metainfo.xml CORVEL_RELEASE_LINE
  REGEX "<release version=\"${PROJECT_VERSION}\" date=\"[0-9-]+\"")
if(NOT CORVEL_RELEASE_LINE MATCHES "date=\"([0-9-]+)\"")
  message(FATAL_ERROR "data/${CORVEL_APP_ID}.metainfo.xml has no release ${PROJECT_VERSION} with a date")
endif()
execute_process(COMMAND date -u -R -d ${CMAKE_MATCH_1}
  OUTPUT_VARIABLE CORVEL_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# Compressed, as man finds them and as Debian wants them; -n leaves the
# name and time out of the archive, so the same text gives the same bytes.
set(CORVEL_GZIPPED_DIR ${CMAKE_BINARY_DIR}/gzipped)
configure_file(${CMAKE_SOURCE_DIR}/cmake/changelog.in ${CMAKE_BINARY_DIR}/changelog.plain @ONLY)
set(CORVEL_GZIPPED)
foreach(pair "${CMAKE_SOURCE_DIR}/data/corvel.1|corvel.1" "${CMAKE_BINARY_DIR}/changelog.plain|changelog")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 name)
  add_custom_command(
    OUTPUT ${CORVEL_GZIPPED_DIR}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVEL_GZIPPED_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${from} ${CORVEL_GZIPPED_DIR}/${name}
    COMMAND ${GZIP_EXECUTABLE} -9nf ${CORVEL_GZIPPED_DIR}/${name}
    DEPENDS ${from}
    VERBATIM)
  list(APPEND CORVEL_GZIPPED ${CORVEL_GZIPPED_DIR}/${name}.gz)
endforeach()
add_custom_target(corvel_docs ALL DEPENDS ${CORVEL_GZIPPED})

install(FILES ${CORVEL_GZIPPED_DIR}/corvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/copyright ${CORVEL_GZIPPED_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Corvel developers")
set(CPACK_PACKAGE_CONTACT ${CORVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "edit Markdown files as Kanban boards")
set(CPACK_PACKAGE_DESCRIPTION
  "Corvel shows a plain Markdown file as a Kanban board: its second-level
headings are lists, its third-level headings are cards, and the lines below
a heading are that list's or card's description. Every change made on the
board is written straight back to the same file as ordinary Markdown, so the
file stays readable and editable in any text editor, and changes other
programs make to it reload the board. Several boards can be open at once in
tabs.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CORVEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvel.app/")
# The libraries the binary links, as dpkg-shlibdeps finds them, rather than
# a list kept by hand that drifts from the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The build keeps its debug information for the tests' stack traces; the
# package does without.
set(CPACK_STRIP_FILES ON)
include(CPack)
