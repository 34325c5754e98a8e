# The 32-bit build runs a lean part of the suite: the contract with the
# client's libraries, the tests that open no window, and the package
# walk-through. In a 32-bit build tree they carry the label "win32"
# (ctest -L win32), and the target tovel_win32 builds just what they need.
set(TOVEL_WIN32_TESTS
  contract_tests host_tests hostcalls_tests config_tests user_tests history_tests
  logger_tests pluginmgr_tests zip_tests sqlite_tests engine_tests exchange_tests
  backupjob_tests records_tests htmlarchive_tests maincommands_tests login_response_tests
  bootstrap_tests)

# Each tree names the Wine loader of its own kind: with 32-bit Wine installed,
# plain `wine` starts every program through the 32-bit loader, which 64-bit
# programs cannot use. Both trees use a 64-bit prefix (Wine runs 32-bit
# programs in it; a 32-bit prefix hung at boot under emulation).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TOVEL_TEST_LABEL_WIN32 win32)
  set(TOVEL_WINE_LOADER /usr/lib/wine/wine)
  # Read by scripts/run-tests.sh: the subset's programs and their cases.
  file(WRITE ${CMAKE_BINARY_DIR}/win32-tests.txt "")
else()
  set(TOVEL_TEST_LABEL_WIN32 "")
  set(TOVEL_WINE_LOADER /usr/lib/wine/wine64)
endif()
file(REMOVE ${CMAKE_BINARY_DIR}/winearch)
file(WRITE ${CMAKE_BINARY_DIR}/wineloader "${TOVEL_WINE_LOADER}\n")

# In the 32-bit tree a GoogleTest program is one test: 32-bit Wine may run
# emulated, where each start costs a minute or more, so the program runs
# once with all its cases (and ctest need not start it to list them). Its
# cases are counted from the sources for the "NOT RUN" line.
function(tovel_add_win32_program name)
  cmake_parse_arguments(P "" "" "SOURCES;PROPERTIES" ${ARGN})
  add_test(NAME ${name} COMMAND ${name})
  set(_cases 0)
  foreach(_src ${P_SOURCES})
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${_src} _tests REGEX "^[ \t]*TEST(_F|_P)?\\(")
    list(LENGTH _tests _n)
    math(EXPR _cases "${_cases} + ${_n}")
  endforeach()
  set(_labels wine)
  if(name IN_LIST TOVEL_WIN32_TESTS)
    list(APPEND _labels win32)
    file(APPEND ${CMAKE_BINARY_DIR}/win32-tests.txt "${name} ${_cases}\n")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 3600 ${P_PROPERTIES})
  set_property(TEST ${name} APPEND PROPERTY LABELS ${_labels})
endfunction()

# Called after every folder is added.
function(tovel_add_win32_target)
  set(_needs Tovel dist TovelDemo TovelWalkthrough)
  add_custom_target(tovel_win32)
  add_dependencies(tovel_win32 ${_needs} ${TOVEL_WIN32_TESTS} ${TOVEL_CLIENT_DLLS})
endfunction()
