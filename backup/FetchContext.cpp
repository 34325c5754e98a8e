#include "backup/FetchContext.h"

#include <windows.h>

#include "host/Log.h"
#include "host/PluginDll.h"

namespace {

std::wstring ExecutableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

template <typename T>
ServiceRef<T> LoadService(const wchar_t* fileName, const wchar_t* iid) {
    auto library = std::make_shared<C_PluginDll>(iid, true);
    std::wstring path = ExecutableFolder() + fileName;
    if (!library->Load(path.c_str())) return ServiceRef<T>();
    void* object = nullptr;
    if (library->YvoCreateInterface(iid, &object) < 0 || !object) return ServiceRef<T>();
    return ServiceRef<T>(std::move(library), static_cast<T*>(object));
}

}  // namespace

FetchServices FetchServices::FromToolFolder() {
    FetchServices services;
    services.createDatabase = [] { return LoadService<I_YVODatabase>(L"SQLite3.dll", YVO_IID_DATABASE); };
    services.createZip = [] { return LoadService<I_YVOZip>(L"YvoZip.dll", YVO_IID_ZIP); };
    return services;
}

FetchContext::FetchContext(FetchProgress& progress, FetchServices services, std::string databaseKey,
                           SyncIdentity identity)
    : m_progress(progress),
      m_services(std::move(services)),
      m_databaseKey(std::move(databaseKey)),
      m_identity(std::move(identity)) {}

void FetchContext::AddFailure(const std::wstring& path, const std::wstring& reason) {
    YVO_LOG_AT("C_FeatchWnd::Fetch", L"Not backed up: %s (%s)", path.c_str(), reason.c_str());
    m_result.failures.push_back(FetchFailure{path, reason});
}

void FetchContext::SetStage(const std::wstring& stageLabel, const std::wstring& statusText) {
    m_stageLabel = stageLabel;
    m_progress.SetStage(stageLabel, statusText);
}
