#pragma once
// Every test process linked with tovel_test_tool_folder gets a tool folder of
// its own below the temp folder: "$(Exe)" and the folders below it (the
// settings file, Yvo_Data and Yvo_Files of the copy, Languages, Plugins, ...)
// resolve there instead of the build's bin folder, which CTest's parallel
// test processes share. The folder is made before main and removed at exit.
#include <string>

namespace testsupport {

// The process's own tool folder, with a trailing "\".
const std::wstring& PrivateToolFolder();

}  // namespace testsupport
