// The one owner of the data-source selection: who may hold which set, when
// the live data comes back, and that a holder's set never changes under it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "host/DataSource.h"
#include "base/PathTokens.h"

using tovel::AcquireDataSource;
using tovel::DataSet;
using tovel::DataSourceLease;

namespace {

// Reads a variable of this process's environment. It gives "" both when the variable is unset and
// when its value does not fit in MAX_PATH, and the tests compare against "" to mean unset.
std::wstring Variable(const wchar_t* name) {
    wchar_t value[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? value : L"";
}

// The folder that the copy set points Yvo_Data at: "Yvo_Data" under the "Exe" path.
std::wstring CopyRoot() { return tovel::GetPath(L"Exe") + L"Yvo_Data"; }

class DataSourceTest : public ::testing::Test {
protected:
    // The holder count is checked before and after every test. A leftover lease would turn the
    // next test's first request into a second holder and change what it is admitted to.
    void SetUp() override { ASSERT_EQ(tovel::DataSourceHolderCount(), 0u) << "a lease left over"; }
    void TearDown() override { EXPECT_EQ(tovel::DataSourceHolderCount(), 0u) << "a lease left over"; }
};

TEST_F(DataSourceTest, FirstHolderSelectsItsSetAndTheLastOneBringsBackTheLiveData) {
    {
        DataSourceLease viewer = AcquireDataSource(DataSet::Copy, L"viewer");
        ASSERT_TRUE(viewer);
        EXPECT_EQ(Variable(L"Yvo_Data"), CopyRoot());
        EXPECT_EQ(Variable(L"Yvo_Files"), tovel::GetPath(L"Exe") + L"Yvo_Files");
        DataSourceLease job = AcquireDataSource(DataSet::Copy, L"import");
        ASSERT_TRUE(job);
        // Holders are listed by their names, joined by ", ", in the order they were admitted.
        EXPECT_EQ(tovel::DataSourceHolders(), L"viewer, import");

        // Releasing early leaves one holder, so the selection must still be the copy.
        viewer.Release();  // the viewer goes first: the job's set stays
        EXPECT_EQ(Variable(L"Yvo_Data"), CopyRoot());
        EXPECT_EQ(tovel::SelectedDataSet(), DataSet::Copy);
        // The engine's stop does not take the set from under a holder either.
        tovel::RestoreLiveDataWhenFree("test");
        EXPECT_EQ(Variable(L"Yvo_Data"), CopyRoot());
    }
    // Once the last lease leaves scope, both variables are removed and the selection is Live
    // again.
    EXPECT_EQ(Variable(L"Yvo_Data"), L"");
    EXPECT_EQ(Variable(L"Yvo_Files"), L"");
    EXPECT_EQ(tovel::SelectedDataSet(), DataSet::Live);

    // Without holders the engine's stop restores the live data (a raw switch left behind).
    SelectDataSource(false);
    // Unlike the call inside the block, this one finds no holder and restores the live data.
    tovel::RestoreLiveDataWhenFree("test");
    EXPECT_EQ(Variable(L"Yvo_Data"), L"");
}

// Of the eight cases, only two non-exclusive holders on the same set are admitted. A different set
// or an exclusive lease on either side is refused.
TEST_F(DataSourceTest, ASecondHolderIsAdmittedOnlyForTheSameSetAndNeverBesideAnExclusiveOne) {
    struct Case {
        const char* what;
        DataSet firstSet;
        bool firstExclusive;
        DataSet secondSet;
        bool secondExclusive;
        bool admitted;
    } cases[] = {
        {"viewer on the copy, then an export on the copy", DataSet::Copy, false, DataSet::Copy, false, true},
        {"viewer on the live data, then a job on it", DataSet::Live, false, DataSet::Live, false, true},
        {"viewer on the copy, then a viewer on the live data", DataSet::Copy, false, DataSet::Live, false, false},
        {"viewer on the live data, then the copy", DataSet::Live, false, DataSet::Copy, false, false},
        {"an ending backup, then a viewer on the copy", DataSet::Copy, true, DataSet::Copy, false, false},
        {"an ending backup, then the live data", DataSet::Copy, true, DataSet::Live, false, false},
        {"an ending backup, then another backup", DataSet::Copy, true, DataSet::Copy, true, false},
        {"a viewer on the copy, then a backup", DataSet::Copy, false, DataSet::Copy, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both leases are locals of the loop body, so each case releases them before the next one
        // begins; the fixture's check at teardown depends on this.
        DataSourceLease first = AcquireDataSource(c.firstSet, L"first", c.firstExclusive);
        ASSERT_TRUE(first);
        const std::wstring before = Variable(L"Yvo_Data");
        DataSourceLease second = AcquireDataSource(c.secondSet, L"second", c.secondExclusive);
        EXPECT_EQ(static_cast<bool>(second), c.admitted);
        // A refused request must leave the selection exactly as the first holder set it.
        EXPECT_EQ(Variable(L"Yvo_Data"), before) << "a second holder changed the selection";
        EXPECT_EQ(tovel::SelectedDataSet(), c.firstSet);
    }
}

TEST_F(DataSourceTest, LeasesMoveWithTheirJobAndGoFromAnyThread) {
    DataSourceLease moved;
    {
        DataSourceLease lease = AcquireDataSource(DataSet::Copy, L"backup", true);
        ASSERT_TRUE(lease);
        // Moving hands the hold to `moved`. The moved-from lease tests false, and when it is
        // destroyed at the end of the block it must not release the set.
        moved = std::move(lease);
        EXPECT_FALSE(lease);
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(Variable(L"Yvo_Data"), CopyRoot()) << "the moved-from lease let the set go";

    // A waiting request is admitted once the worker lets its lease go.
    std::thread worker([&moved] { moved.Release(); });
    // The request for Live conflicts with the exclusive Copy lease. With the last argument giving
    // the time it may wait, it waits until the worker thread releases `moved`.
    DataSourceLease viewer = AcquireDataSource(DataSet::Live, L"viewer", false, 60000);
    worker.join();
    EXPECT_TRUE(viewer);
    EXPECT_EQ(Variable(L"Yvo_Data"), L"");
}

}  // namespace
