/*
 * Tests C_PluginDll, which loads a library by path, calls its exported factory through
 * YvoCreateInterface and writes one log line for each factory outcome. Each test builds its own
 * record from the Test.Object id and loads the test libraries, whose paths are resolved next to
 * the test executable. Most tests create the LogCapture only after Load, so they count only the
 * lines written from that point on. Later checks cover refused paths, a second Load, and whether
 * destruction or Free unloads the library.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/LogCapture.h"
#include "base/PluginDll.h"

namespace {

// The test libraries are built into the same folder as this test.
std::wstring BinFile(const wchar_t* name) {
    // GetModuleFileNameW with a null module gives this executable's path; everything up to and
    // including the last backslash is kept, so C:\b\t.exe plus name gives C:\b\name.
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

// Both paths are resolved once, at static initialisation, before any test runs.
const std::wstring kGoodDll = BinFile(L"tovel_test_plugin.dll");
const std::wstring kNoFactoryDll = BinFile(L"tovel_test_nofactory.dll");

TEST(PluginDll, CreatesObjectsThroughTheFactoryAndLogsTheOutcome) {
    C_PluginDll dll(L"Test.Object");
    ASSERT_TRUE(dll.Load(kGoodDll.c_str()));
    tovel::LogCapture cap;
    void* object = nullptr;
    ASSERT_EQ(dll.YvoCreateInterface(L"Test.Object", &object), YVO_OK);
    ASSERT_NE(object, nullptr);
    // A result of 0 means the factory handed the object over with exactly one reference, and this
    // call frees it.
    EXPECT_EQ(static_cast<I_YVOUnknown*>(object)->Release(), 0u);
    ASSERT_EQ(cap.Lines().size(), 1u);
    EXPECT_NE(cap.Lines()[0].find(L"] Create interface [Test.Object] from [" + kGoodDll + L"] succeed\n"),
              std::wstring::npos)
        << cap.Lines()[0];
    // rfind with position 0 is a starts-with check: the line must begin with this method's tag.
    EXPECT_EQ(cap.Lines()[0].rfind(L"[C_PluginDll::YvoCreateInterface L", 0), 0u) << cap.Lines()[0];

    // A failing factory: its result comes back, the out-pointer is left empty.
    cap.Clear();
    // The out-pointer is set to a non-null value first, so the check below proves the record
    // clears it even though the factory leaves a value there.
    object = &object;
    EXPECT_EQ(dll.YvoCreateInterface(L"Test.Unknown", &object), static_cast<YVORESULT>(0x80004002));
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(cap.Lines().size(), 1u);
    EXPECT_NE(cap.Lines()[0].find(L"Create interface [Test.Unknown] from [" + kGoodDll + L"] failed\n"),
              std::wstring::npos);

    // A null out-pointer is refused before anything else, without a log line.
    cap.Clear();
    EXPECT_EQ(dll.YvoCreateInterface(L"Test.Object", nullptr), YVO_E_POINTER);
    EXPECT_TRUE(cap.Lines().empty());
}

TEST(PluginDll, MissingLibraryOrFactoryFailsLoadTheSameWay) {
    // A missing file and a library without the export both give false, no module and the same
    // single log line.
    for (const std::wstring& path : {BinFile(L"no_such_library.dll"), kNoFactoryDll}) {
        tovel::LogCapture cap;
        C_PluginDll dll(L"Test.Object");
        EXPECT_FALSE(dll.Load(path.c_str())) << path;
        EXPECT_FALSE(dll.IsLoaded());
        ASSERT_EQ(cap.Lines().size(), 1u);
        EXPECT_EQ(cap.Lines()[0].rfind(L"[C_PluginDll::Load L", 0), 0u) << cap.Lines()[0];
        EXPECT_NE(cap.Lines()[0].find(L"] Query YvoCreateInterface API failed of [" + path + L"]!\n"),
                  std::wstring::npos)
            << cap.Lines()[0];
    }
    // A path too long for the record is refused rather than cut to another file's name.
    C_PluginDll dll(L"Test.Object");
    // This strips ".dll", adds 300 x characters and puts ".dll" back, so the path begins like the
    // good library's path but is more than 300 characters longer.
    std::wstring longPath = kGoodDll.substr(0, kGoodDll.size() - 4) + std::wstring(300, L'x') + L".dll";
    EXPECT_FALSE(dll.Load(longPath.c_str()));
    EXPECT_EQ(dll.Module(), nullptr);
}

TEST(PluginDll, RecordWithoutFactoryAnswers1114WithoutCallingAnything) {
    C_PluginDll dll(L"Test.Object");
    tovel::LogCapture cap;
    // This record was never loaded, so it has no factory to call.
    void* object = &object;
    EXPECT_EQ(dll.YvoCreateInterface(L"Test.Object", &object), 1114);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(cap.Lines().size(), 1u);
    EXPECT_NE(cap.Lines()[0].find(L"] Create interface [Test.Object] failed that YvoCreateInterface is invalid\n"),
              std::wstring::npos)
        << cap.Lines()[0];
}

TEST(PluginDll, EmptyPathIsRefusedWithoutTouchingTheRecord) {
    C_PluginDll dll(L"Test.Object");
    ASSERT_TRUE(dll.Load(kGoodDll.c_str()));
    HMODULE before = dll.Module();
    tovel::LogCapture cap;
    // Both the empty string and null are refused before the existing module, path and loaded state
    // are touched.
    EXPECT_FALSE(dll.Load(L""));
    EXPECT_FALSE(dll.Load(nullptr));
    EXPECT_TRUE(cap.Lines().empty());
    EXPECT_EQ(dll.Module(), before);
    EXPECT_EQ(dll.LibraryPath(), kGoodDll);
    EXPECT_TRUE(dll.IsLoaded());
}

TEST(PluginDll, SecondLoadKeepsModuleAndFactoryAndOnlyReplacesThePath) {
    C_PluginDll dll(L"Test.Object");
    ASSERT_TRUE(dll.Load(kGoodDll.c_str()));
    HMODULE first = dll.Module();
    // The second Load succeeds even for a library without a factory: the first module is kept, and
    // only the stored path changes.
    EXPECT_TRUE(dll.Load(kNoFactoryDll.c_str()));
    EXPECT_EQ(dll.Module(), first);
    EXPECT_EQ(dll.LibraryPath(), kNoFactoryDll);
    EXPECT_EQ(GetModuleHandleW(kNoFactoryDll.c_str()), nullptr) << "second library must not be loaded";
    void* object = nullptr;
    ASSERT_EQ(dll.YvoCreateInterface(L"Test.Object", &object), YVO_OK);
    static_cast<I_YVOUnknown*>(object)->Release();
}

TEST(PluginDll, AutoReleaseDecidesWhetherDestructionUnloads) {
    {
        // With auto-release set to true, destroying the record unloads the library, which the
        // check after the block confirms.
        C_PluginDll dll(L"Test.Object", true);
        ASSERT_TRUE(dll.Load(kGoodDll.c_str()));
        EXPECT_NE(GetModuleHandleW(kGoodDll.c_str()), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(kGoodDll.c_str()), nullptr);

    HMODULE kept = nullptr;
    {
        C_PluginDll dll(L"Test.Object", false);
        ASSERT_TRUE(dll.Load(kGoodDll.c_str()));
        kept = dll.Module();
    }
    EXPECT_EQ(GetModuleHandleW(kGoodDll.c_str()), kept);
    // Without auto-release the library outlives the record, so the test frees it itself to leave
    // later tests starting unloaded.
    FreeLibrary(kept);

    // Free unloads and clears; a later factory call no longer reaches the library.
    C_PluginDll dll(L"Test.Object", false);
    ASSERT_TRUE(dll.Load(kGoodDll.c_str()));
    dll.Free();
    EXPECT_EQ(dll.Module(), nullptr);
    EXPECT_EQ(GetModuleHandleW(kGoodDll.c_str()), nullptr);
    void* object = nullptr;
    // After Free the record answers like one that was never loaded.
    EXPECT_EQ(dll.YvoCreateInterface(L"Test.Object", &object), 1114);
}

}  // namespace
