# The 32-bit build runs a lean part of the suite: the contract with the
# client's libraries, the tests that open no window, and the package
# walk-through. In a 32-bit build tree they carry the label "win32"
# (ctest -L win32), and the target tovel_win32 builds just what they need.
set(TOVEL_WIN32_TESTS
  contract_tests host_tests hostcalls_tests config_tests user_tests history_tests
  logger_tests pluginmgr_tests zip_tests sqlite_tests engine_tests exchange_tests)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TOVEL_TEST_LABEL_WIN32 win32)
  # scripts/wine-session.sh makes this tree's Wine prefix a 32-bit one.
  file(WRITE ${CMAKE_BINARY_DIR}/winearch "win32\n")
else()
  set(TOVEL_TEST_LABEL_WIN32 "")
endif()

# Called after every folder is added.
function(tovel_add_win32_target)
  set(_needs Tovel dist TovelDemo TovelWalkthrough)
  add_custom_target(tovel_win32)
  add_dependencies(tovel_win32 ${_needs} ${TOVEL_WIN32_TESTS} node SQLite3 YvoZip YvoEngine YvoLogger YvoPluginMgr)
endfunction()
