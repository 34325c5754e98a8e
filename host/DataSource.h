#pragma once
// The one owner of the data-source selection: which data set the data-root
// variables "Yvo_Data" and "Yvo_Files" point at, and who relies on it.
//
// How it works: whoever needs one set for a while (the backup job, the
// viewer and its engine, an export or import job, a short context load)
// acquires a lease for that set. The first lease selects its set; later
// leases for the same set share it; a lease for the other set is refused
// (or waits, when asked to) until every holder has let go. When the last
// lease goes, the live data is selected again. An exclusive lease (the
// backup job, which writes the copy) admits no other holder at all.
// SelectDataSource is the low-level setter behind this; nothing else in the
// tool calls it. Leases are movable, so a job keeps its own by value and the
// selection cannot change under it until the job lets go.
#include <windows.h>

#include <cstdint>
#include <string>

// The low-level setter: with live = true deletes "Yvo_Data" and "Yvo_Files"
// (the client's own folders), else points them at "$(Exe)Yvo_Data" and
// "$(Exe)Yvo_Files" (the tool's copy). Only the owner below calls it.
void SelectDataSource(bool live);

namespace tovel {

enum class DataSet { Live, Copy };

// What the windows tell the user when a command cannot start because an
// earlier job (a cancelled backup, an export or import) has not ended yet.
constexpr wchar_t kDataSourceBusyText[] = L"上一个任务仍在结束，请稍候再试。";

const wchar_t* DataSetName(DataSet set);

class DataSourceLease {
public:
    DataSourceLease() = default;
    ~DataSourceLease() { Release(); }
    DataSourceLease(DataSourceLease&& other) noexcept;
    DataSourceLease& operator=(DataSourceLease&& other) noexcept;
    DataSourceLease(const DataSourceLease&) = delete;
    DataSourceLease& operator=(const DataSourceLease&) = delete;

    // True while this lease holds a selection.
    explicit operator bool() const { return m_id != 0; }
    DataSet Set() const { return m_set; }
    // Lets go; the live data is selected again when this was the last holder.
    void Release() noexcept;

private:
    friend DataSourceLease AcquireDataSource(DataSet, const wchar_t*, bool, DWORD);
    DataSourceLease(DataSet set, uint64_t id) : m_set(set), m_id(id) {}

    DataSet m_set = DataSet::Live;
    uint64_t m_id = 0;
};

// A lease on `set` for `holder` (a short name for logs and messages). Refused
// (an empty lease, logged) while another holder keeps the other set, while an
// exclusive holder keeps any set, or, for an exclusive request, while anyone
// holds a set; with waitMs > 0 it waits that long for the holders to go.
DataSourceLease AcquireDataSource(DataSet set, const wchar_t* holder, bool exclusive = false, DWORD waitMs = 0);

// The set the variables point at now (live while nobody holds a lease).
DataSet SelectedDataSet();
// Number of leases held now.
size_t DataSourceHolderCount();
// The holders now, comma separated ("" when none).
std::wstring DataSourceHolders();
// What a change of selection does: by default SelectDataSource. Tests put
// their own here to point the two sets at folders of their own; null
// restores the default.
using DataSetSelector = void (*)(DataSet set);
void SetDataSetSelector(DataSetSelector selector);

// Selects the live data when nobody holds a lease; otherwise leaves the
// holders' set alone (logged). For the engine's stop.
void RestoreLiveDataWhenFree(const char* label);

}  // namespace tovel
