/*
 * Keeps one process-wide record of the selected data set and its lease holders, guarded by a
 * single mutex and never destroyed. AcquireDataSource admits a request through Admits, and only
 * the first holder changes the selection via the pluggable selector. Release drops a holder by id,
 * selects live data once none remain, and wakes waiting acquirers. SelectDataSource does the
 * actual environment change.
 */
#include "host/DataSource.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/Log.h"
#include "base/PathTokens.h"

void SelectDataSource(bool live) {
    constexpr wchar_t kDataVar[] = L"Yvo_Data";
    constexpr wchar_t kFilesVar[] = L"Yvo_Files";
    if (live) {
        ::SetEnvironmentVariableW(kDataVar, nullptr);
        ::SetEnvironmentVariableW(kFilesVar, nullptr);
        return;
    }
    std::wstring exe = tovel::GetPath(L"Exe");
    // The folder names are appended to the path as returned, so an Exe path of "C:\Tool\" gives
    // "C:\Tool\Yvo_Data".
    if (exe.empty()) return;  // logged by YvoGetPath; the variables stay as they were
    ::SetEnvironmentVariableW(kDataVar, (exe + kDataVar).c_str());
    ::SetEnvironmentVariableW(kFilesVar, (exe + kFilesVar).c_str());
}

namespace tovel {
namespace {

struct Holder {
    uint64_t id;
    std::wstring name;
    bool exclusive;
};

void SelectByDefault(DataSet set) { SelectDataSource(set == DataSet::Live); }

struct Owner {
    std::mutex lock;
    DataSetSelector select = SelectByDefault;
    std::condition_variable released;
    DataSet selected = DataSet::Live;
    std::vector<Holder> holders;
    uint64_t nextId = 1;

    // With no holders anything is admitted. Otherwise only a shared request for the selected set
    // passes, and only while no holder is exclusive. With one shared Copy holder, a shared Copy
    // request passes but a Live request does not.
    bool Admits(DataSet set, bool exclusive) const {
        if (holders.empty()) return true;
        if (exclusive || selected != set) return false;
        return std::none_of(holders.begin(), holders.end(), [](const Holder& h) { return h.exclusive; });
    }
    std::wstring Names() const {
        std::wstring names;
        for (const Holder& h : holders) {
            if (!names.empty()) names += L", ";
            names += h.name;
        }
        return names;
    }
};

Owner& TheOwner() {
    static Owner* owner = new Owner;  // never destroyed: leases may go during process exit
    return *owner;
}

}  // namespace

const wchar_t* DataSetName(DataSet set) { return set == DataSet::Live ? L"live data" : L"copy"; }

// The source's id becomes 0, so its destructor releases nothing and each holder is released
// exactly once.
DataSourceLease::DataSourceLease(DataSourceLease&& other) noexcept : m_set(other.m_set), m_id(other.m_id) {
    other.m_id = 0;
}

DataSourceLease& DataSourceLease::operator=(DataSourceLease&& other) noexcept {
    if (this != &other) {
        // The lease being overwritten lets go first, so its holder entry is not left behind.
        Release();
        m_set = other.m_set;
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

void DataSourceLease::Release() noexcept {
    if (m_id == 0) return;
    Owner& owner = TheOwner();
    {
        std::lock_guard<std::mutex> guard(owner.lock);
        auto it =
            std::find_if(owner.holders.begin(), owner.holders.end(), [this](const Holder& h) { return h.id == m_id; });
        if (it != owner.holders.end()) owner.holders.erase(it);
        // The selector runs under the lock, so no acquire can slip in between the last release and
        // the switch back to live data.
        if (owner.holders.empty()) {
            owner.select(DataSet::Live);
            owner.selected = DataSet::Live;
        }
    }
    m_id = 0;
    // Waiters are woken after the lock is dropped and recheck Admits themselves.
    owner.released.notify_all();
}

DataSourceLease AcquireDataSource(DataSet set, const wchar_t* holder, bool exclusive, DWORD waitMs) {
    Owner& owner = TheOwner();
    std::unique_lock<std::mutex> guard(owner.lock);
    if (!owner.Admits(set, exclusive) && waitMs > 0)
        owner.released.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return owner.Admits(set, exclusive); });
    // This is checked again after the wait because wait_for also returns on timeout with the
    // predicate still false.
    if (!owner.Admits(set, exclusive)) {
        YVO_LOG_AT("AcquireDataSource", L"%s cannot use the %s: the %s is held by %s", holder ? holder : L"?",
                   DataSetName(set), DataSetName(owner.selected), owner.Names().c_str());
        return DataSourceLease();
    }
    // Later holders share the set already selected; Admits has ensured it matches theirs.
    if (owner.holders.empty()) {
        owner.select(set);
        owner.selected = set;
    }
    // Ids start at 1 and only grow, so 0 keeps meaning an empty lease.
    const uint64_t id = owner.nextId++;
    owner.holders.push_back(Holder{id, holder ? holder : L"", exclusive});
    return DataSourceLease(set, id);
}

DataSet SelectedDataSet() {
    Owner& owner = TheOwner();
    std::lock_guard<std::mutex> guard(owner.lock);
    return owner.selected;
}

size_t DataSourceHolderCount() {
    Owner& owner = TheOwner();
    std::lock_guard<std::mutex> guard(owner.lock);
    return owner.holders.size();
}

std::wstring DataSourceHolders() {
    Owner& owner = TheOwner();
    std::lock_guard<std::mutex> guard(owner.lock);
    return owner.Names();
}

void RestoreLiveDataWhenFree(const char* label) {
    Owner& owner = TheOwner();
    std::lock_guard<std::mutex> guard(owner.lock);
    if (!owner.holders.empty()) {
        YVO_LOG_AT(label, L"The %s stays selected for %s", DataSetName(owner.selected), owner.Names().c_str());
        return;
    }
    owner.select(DataSet::Live);
    owner.selected = DataSet::Live;
}

void SetDataSetSelector(DataSetSelector selector) {
    Owner& owner = TheOwner();
    std::lock_guard<std::mutex> guard(owner.lock);
    owner.select = selector ? selector : SelectByDefault;
}

}  // namespace tovel
