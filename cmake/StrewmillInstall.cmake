# Installation, the exported CMake package and the Debian packages.
#
# Two components: `runtime` (the programs, their man pages and bash
# completions, the README) and `development` (static libraries, public headers and the
# strewmill CMake package for `find_package(strewmill CONFIG)`). `cpack -G DEB`
# turns them into strewmill_<version>_<arch>.deb and strewmill-dev_<...>.deb.

include(CMakePackageConfigHelpers)

set(STREWMILL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/strewmill)

# --- programs ----------------------------------------------------------------

# Each program comes with docs/<program>.1 and completions/<program>.bash.
set(STREWMILL_PROGRAMS strewmill strewmill-diff strewmill-verify strewmill-view strewmill-worldgen)
install(TARGETS ${STREWMILL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Man pages are installed compressed, as Debian expects; -n keeps the file
# name and time out of the archive so the package is reproducible.
find_program(STREWMILL_GZIP gzip)
set(strewmill_man_pages)
foreach(program IN LISTS STREWMILL_PROGRAMS)
  set(source ${PROJECT_SOURCE_DIR}/docs/${program}.1)
  # A program whose pages are still being written installs without them;
  # the install test names what is missing.
  if(NOT EXISTS ${source} OR NOT EXISTS ${PROJECT_SOURCE_DIR}/completions/${program}.bash)
    message(STATUS "${program}: no man page or bash completion in the tree yet")
    continue()
  endif()
  if(STREWMILL_GZIP)
    set(page ${PROJECT_BINARY_DIR}/docs/${program}.1.gz)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/docs/${program}.1
      COMMAND ${STREWMILL_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/docs/${program}.1
      DEPENDS ${source}
      COMMENT "Compressing the ${program}(1) man page"
      VERBATIM)
  else()
    set(page ${source})
  endif()
  list(APPEND strewmill_man_pages ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/${program}.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program} COMPONENT runtime)
endforeach()
add_custom_target(strewmill_man_pages ALL DEPENDS ${strewmill_man_pages})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT runtime)

# Debian wants, in each package's documentation folder, the licence as a
# machine-readable copyright file and a compressed changelog. The copyright
# file is made from LICENSE, so the two cannot disagree.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE strewmill_license)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" strewmill_license_body
       "${strewmill_license}")
string(REGEX REPLACE "\n$" "" strewmill_license_body "${strewmill_license_body}")
string(REGEX REPLACE "\n\n" "\n.\n" strewmill_license_body "${strewmill_license_body}")
string(REGEX REPLACE "\n" "\n " strewmill_license_body "${strewmill_license_body}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: strewmill

Files: *
Copyright: 2026 the strewmill developers
License: Expat

License: Expat
 ${strewmill_license_body}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

set(STREWMILL_PACKAGE_MAINTAINER
    "strewmill maintainers <maintainers@users.noreply.c-seed-2440d3e6.example>"
    CACHE STRING "Maintainer field of the Debian packages")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
set(strewmill_changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
if(STREWMILL_GZIP)
  set(strewmill_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(
    OUTPUT ${strewmill_changelog}
    COMMAND ${STREWMILL_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/packaging/changelog
            > ${strewmill_changelog}
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
    COMMENT "Compressing the Debian changelog")
  add_custom_target(strewmill_changelog ALL DEPENDS ${strewmill_changelog})
endif()
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${strewmill_changelog}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/strewmill COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${strewmill_changelog}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/strewmill-dev COMPONENT development)
if(STREWMILL_BUILD_PYTHON)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${strewmill_changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-strewmill COMPONENT python)
endif()

# --- libraries and the CMake package -----------------------------------------

install(TARGETS strewmill_common strewmill_dat strewmill_engine strewmill_bake strewmill_bakefiles
        EXPORT strewmill-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/strewmill COMPONENT development
        FILE_SET generated DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/strewmill COMPONENT development)
install(EXPORT strewmill-targets
        NAMESPACE strewmill::
        FILE strewmill-targets.cmake
        DESTINATION ${STREWMILL_INSTALL_CMAKEDIR}
        COMPONENT development)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/strewmill-config.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/strewmill-config.cmake
  INSTALL_DESTINATION ${STREWMILL_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may change the API and the bit-exact output.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/strewmill-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/strewmill-config.cmake
              ${PROJECT_BINARY_DIR}/cmake/strewmill-config-version.cmake
        DESTINATION ${STREWMILL_INSTALL_CMAKEDIR}
        COMPONENT development)

# --- Debian packages -------------------------------------------------------------

set(CPACK_PACKAGE_NAME strewmill)
set(CPACK_PACKAGE_VENDOR "strewmill")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${STREWMILL_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_FILE_NAME "strewmill-${PROJECT_VERSION}")
set(CPACK_COMPONENTS_ALL runtime development)
if(STREWMILL_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${STREWMILL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each component's description below starts with its one-line synopsis.
# Library dependencies of the programs, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME strewmill)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "bake procedural game scenery into reproducible placement lists
strewmill replays the game client's procedural scenery derivation offline,
one landblock at a time, from the retail DAT archives, and writes one JSONL
placement list per landblock plus SHA-256 files that tie the output to the
exact archives, tool version, region and bake mode that produced it.")
string(APPEND CPACK_COMPONENT_RUNTIME_DESCRIPTION "
.
strewmill-worldgen writes synthetic archives for trying the tool out.
.
strewmill-diff compares two bakes placement by placement.
.
strewmill-verify checks that a bake directory is whole, untouched and current.
.
strewmill-view draws baked landblocks as pictures and serves a map of a bake.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME strewmill-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libfmt-dev, libssl-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "strewmill archive reader and placement engine (development files)
Static libraries, headers and a CMake package (find_package(strewmill
CONFIG), targets strewmill::bake, strewmill::bakefiles, strewmill::engine,
strewmill::dat and strewmill::common) for reading the game's DAT archives,
decoding their records and baking a landblock's scenery in-process, bit for
bit and line for line as the strewmill tool does.")

# The Python module (python/CMakeLists.txt installs it) for Debian's python3.
if(STREWMILL_BUILD_PYTHON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-strewmill)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # Built for one Python version (the extension's ABI tag names it).
  math(EXPR strewmill_python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${strewmill_python_next}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-pandas)
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
      "read, bake and check strewmill bakes from Python into numpy
The strewmill module reads a bake directory's placement files into a numpy
structured array (with world coordinates and the provenance, checked against
the digest files), bakes single landblocks in-process from the archives, and
returns strewmill-verify's problems and totals as Python objects, through the
same libraries as the strewmill tools, so its numbers are the tools' bytes.")
endif()

include(CPack)
