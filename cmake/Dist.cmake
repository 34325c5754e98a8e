# The portable package: Tovel-<version>-win64.zip (or -win32.zip from a 32-bit
# build) in <build>/dist, built with the tool.
#
# The user unpacks it into the client's program folder (where Yvo.exe lies):
# the tool reads that folder's App.config and loads the client's libraries
# (engine, logger, plug-in manager, zip, database, web engine) by name from
# its own folder. The package therefore holds only what is the tool's own --
# Tovel.exe, its skins and a read-me -- and none of the stand-ins under
# platform/, whose names would overwrite the client's own files there.
# The C++ runtime is linked statically; scripts/check-imports.sh refuses an
# executable that imports anything but system libraries.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TOVEL_DIST_ARCH win32)
else()
  set(TOVEL_DIST_ARCH win64)
endif()
set(TOVEL_DIST_NAME Tovel-${PROJECT_VERSION}-${TOVEL_DIST_ARCH})
set(TOVEL_DIST_ZIP ${CMAKE_BINARY_DIR}/dist/${TOVEL_DIST_NAME}.zip)
set(_dist_stage ${CMAKE_BINARY_DIR}/dist/stage)
file(GLOB _dist_skins CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/skin/*.xml)
set(_dist_readme ${CMAKE_SOURCE_DIR}/packaging/README.txt)

# The same commit packs to the same bytes: no link time in the executable's
# header, and scripts/pack-dist.sh fixes the zip's times, modes and order.
target_link_options(Tovel PRIVATE -Wl,--no-insert-timestamp)
add_custom_command(OUTPUT ${TOVEL_DIST_ZIP}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-imports.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:Tovel>
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/pack-dist.sh ${TOVEL_DIST_ZIP} ${_dist_stage} ${CMAKE_SOURCE_DIR}
          ${TOVEL_DEPS}/versions $<TARGET_FILE:Tovel> ${_dist_readme} ${_dist_skins}
  DEPENDS Tovel ${_dist_skins} ${_dist_readme} ${CMAKE_SOURCE_DIR}/scripts/check-imports.sh
          ${CMAKE_SOURCE_DIR}/scripts/pack-dist.sh ${TOVEL_DEPS}/versions/sqlite3mc
  COMMENT "Packing ${TOVEL_DIST_NAME}.zip"
  VERBATIM)
# `make dist` copies the package this tree names here, not older versions'.
file(WRITE ${CMAKE_BINARY_DIR}/dist/package-name "${TOVEL_DIST_NAME}.zip\n")
add_custom_target(dist ALL DEPENDS ${TOVEL_DIST_ZIP})

# Entry points looked up by name keep their plain names (no Wine needed).
add_test(NAME exports_${TOVEL_DIST_ARCH}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-exports.sh ${CMAKE_OBJDUMP} ${TOVEL_BIN} ${TOVEL_CLIENT_FACTORY_DLLS})
set_tests_properties(exports_${TOVEL_DIST_ARCH} PROPERTIES LABELS "${TOVEL_TEST_LABEL_WIN32}")

# Windows refuses a program whose manifest names another architecture than
# its PE header (Wine does not check): read both from every executable.
add_test(NAME manifest_${TOVEL_DIST_ARCH}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/check-manifest.py --require Tovel.exe ${TOVEL_BIN})
set_tests_properties(manifest_${TOVEL_DIST_ARCH} PROPERTIES LABELS "${TOVEL_TEST_LABEL_WIN32}")

# The package on a PC that holds nothing else: a fresh Wine prefix (32-bit for
# the win32 package) with the client's program folder, the package unpacked
# into it, demo chat data, then the scripted walk-through of every window.
if(TARGET TovelWalkthrough AND TARGET TovelDemo)
  set(_labels package ${TOVEL_TEST_LABEL_WIN32})
  # 77: the machine cannot run Wine of that kind, or lacks a tool (reported as skipped).
  tovel_add_script_test(NAME package_${TOVEL_DIST_ARCH}_walkthrough NEEDS Xvfb unzip
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/package-test.sh ${TOVEL_DIST_ZIP} ${TOVEL_BIN} ${TOVEL_DIST_ARCH}
            ${CMAKE_OBJDUMP} ${TOVEL_CLIENT_DLLS}
    PROPERTIES TIMEOUT 1200)
  set_tests_properties(package_${TOVEL_DIST_ARCH}_walkthrough PROPERTIES LABELS "${_labels}")
endif()
