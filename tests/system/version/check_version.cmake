# Fails unless the binary's banner, the top entry of debian/changelog and the
# manual page's title line all carry VERSION.
#   cmake -DVERSION=2.0 -DSOURCE_DIR=... -DBINARY=.../flopdup -P check_version.cmake
set(failures "")

execute_process(COMMAND ${BINARY} -? OUTPUT_VARIABLE usage RESULT_VARIABLE status)
string(FIND "${usage}" "FLOPDUP v${VERSION}\n\n" at)
if(NOT status EQUAL 0 OR NOT at EQUAL 0)
  string(SUBSTRING "${usage}" 0 40 start)
  list(APPEND failures "the banner of ${BINARY} -? (status ${status}) starts \"${start}\"")
endif()

# The package version: the first line of the changelog, "flopdup (V) dist; ...".
file(STRINGS ${SOURCE_DIR}/debian/changelog top LIMIT_COUNT 1)
if(NOT top MATCHES "^flopdup \\(([^)]*)\\) ")
  list(APPEND failures "debian/changelog starts \"${top}\", not \"flopdup (version) \"")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  list(APPEND failures "debian/changelog's top entry is version ${CMAKE_MATCH_1}")
endif()

file(STRINGS ${SOURCE_DIR}/man/flopdup.1 title REGEX "^\\.TH ")
if(NOT title MATCHES "\"flopdup ${VERSION}\"")
  list(APPEND failures "man/flopdup.1's title line is \"${title}\"")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The version is ${VERSION} in CMakeLists.txt, but\n  ${text}")
endif()
message(STATUS "version ${VERSION}: banner, debian/changelog and manual page agree")
