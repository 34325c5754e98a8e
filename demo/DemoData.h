#pragma once
// Demo client data for one user, laid out as the client keeps it:
//
//   <data root>App.config                 client configuration with the received-files folder
//   <data root><id>\msg.db, Contacts.db, Cache.db   encrypted databases
//   <files root><id>\FileRecv\...         received files
//   <received root>Yvo_Files\<id>\FileRecv\...   received files in the configured folder
//   <documents>\工作资料\...              files the user sent
//
// Everything is derived from the seed (and the end time), so two runs with the
// same options write the same records.
#include <cstdint>
#include <string>

namespace demo {

struct DemoOptions {
    std::wstring dataRoot;      // "...\Yvo_Data\" (trailing separator)
    std::wstring filesRoot;     // "...\Yvo_Files\"
    std::wstring receivedRoot;  // folder configured as File_Path in App.config
    std::wstring sentFolder;    // where the user's sent files live
    uint32_t userId = 10086;
    std::wstring loginName = L"zhangwei";
    std::wstring displayName = L"张伟";
    uint64_t seed = 1;
    uint32_t messages = 2000;  // chat messages (file messages come on top)
    uint32_t sessions = 40;
    uint32_t files = 30;
    uint32_t fileBytes = 4096;   // typical attachment size
    bool distinctNames = false;  // every file its own name: no clashes between the two received folders
    uint32_t endTime = 0;        // newest message time; 0 = now
    std::string key;             // database key; empty = the client's default
};

struct DemoSummary {
    uint32_t sessions = 0;
    uint32_t messages = 0;      // rows in t_session_records (chat + file messages)
    uint32_t files = 0;         // t_file rows
    uint32_t missingFiles = 0;  // attachments whose file was not written
    uint32_t smsMessages = 0;
    uint32_t broadcasts = 0;
    uint32_t notices = 0;
    uint32_t users = 0;
    uint64_t largestSession = 0;
    uint32_t largestSessionMessages = 0;
};

// Puts the four folders of `options` in TovelDemo's "--root" layout below
// `base` (ending with "\\"): AppData\\Yvo_Data\\, Documents\\Yvo_Files\\,
// "Received Files\\" (the configured received-files folder) and
// Documents\\工作资料\\ (sent files).
void PlaceBelowRoot(DemoOptions& options, const std::wstring& base);

// Writes the data; false with a reason on failure (the databases are written
// beside their targets first and replace them only when complete).
bool GenerateDemoData(const DemoOptions& options, DemoSummary& summary, std::wstring& error);

}  // namespace demo
