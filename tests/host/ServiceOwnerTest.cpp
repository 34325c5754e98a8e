#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/Handles.h"
#include "base/ServiceUse.h"

namespace {

constexpr wchar_t kTestLibrary[] = L"tovel_test_plugin.dll";

// Whether the test library is loaded in this process now.
bool TestLibraryLoaded() { return GetModuleHandleW((tovel::ExecutableFolder() + kTestLibrary).c_str()) != nullptr; }

// A counted object of the test's own, to watch AddRef and Release.
struct Counted final : I_YVOUnknown {
    YVORESULT QueryInterface(const wchar_t*, void**) override { return YVO_E_NOTIMPL; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
};

// Every holder of an object of a loaded service library keeps the library: it
// is unloaded only when the last holder goes, and only after that holder has
// released its object (a Release into an unloaded library would crash here).
TEST(ServiceOwner, LibraryStaysLoadedUntilTheLastObjectOfItIsReleased) {
    ASSERT_FALSE(TestLibraryLoaded());
    tovel::ComPtr<I_YVOUnknown> first = tovel::LoadService<I_YVOUnknown>(kTestLibrary, L"Test.Object");
    ASSERT_TRUE(first);
    ASSERT_TRUE(TestLibraryLoaded());

    // A copy for a job; an object the service made in turn (as a database makes a cursor).
    tovel::ComPtr<I_YVOUnknown> copy = first;
    auto factory = reinterpret_cast<PFN_YvoCreateInterface>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW((tovel::ExecutableFolder() + kTestLibrary).c_str()), "YvoCreateInterface")));
    ASSERT_NE(factory, nullptr);
    void* pv = nullptr;
    ASSERT_EQ(factory(L"Test.Object", &pv), YVO_OK);
    tovel::ComPtr<I_YVOUnknown> made = first.AdoptFromSameLibrary(static_cast<I_YVOUnknown*>(pv));

    first.Reset();
    copy.Reset();
    EXPECT_TRUE(TestLibraryLoaded()) << "the made object still needs its library";
    EXPECT_EQ(made->AddRef(), 2u);
    EXPECT_EQ(made->Release(), 1u);
    made.Reset();
    EXPECT_FALSE(TestLibraryLoaded());

    // Unknown interface: nothing held, nothing left loaded.
    EXPECT_FALSE(tovel::LoadService<I_YVOUnknown>(kTestLibrary, L"Test.Unknown"));
    EXPECT_FALSE(TestLibraryLoaded());
}

// Copies take a reference each, moves hand theirs over, and every reference
// taken is given back exactly once.
TEST(ServiceOwner, CopiesMovesAndSharesBalanceTheReferences) {
    Counted object, other;
    {
        tovel::ComPtr<I_YVOUnknown> shared = tovel::ComPtr<I_YVOUnknown>::Share(&object);
        EXPECT_EQ(object.refs, 2u);
        tovel::ComPtr<I_YVOUnknown> copy = shared;
        EXPECT_EQ(object.refs, 3u);
        tovel::ComPtr<I_YVOUnknown> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(object.refs, 3u);
        moved = tovel::ComPtr<I_YVOUnknown>::Share(&other);  // gives back the one it held
        EXPECT_EQ(object.refs, 2u);
        EXPECT_EQ(other.refs, 2u);
        moved = shared;
        EXPECT_EQ(other.refs, 1u);
        EXPECT_EQ(object.refs, 3u);
        moved = moved;  // self-assignment keeps the reference
        EXPECT_EQ(object.refs, 3u);
        EXPECT_FALSE(tovel::ComPtr<I_YVOUnknown>::Share(nullptr));
    }
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(other.refs, 1u);
}

}  // namespace
