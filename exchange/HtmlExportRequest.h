#pragma once
// What the viewer hands to the web page export window: the folder, what to
// export, the engine services (borrowed from the viewer, which outlives the
// modal window) and where the browsed data keeps its files.
#include <cstdint>
#include <string>
#include <vector>

#include "base/EngineInterfaces.h"

struct HtmlExportRequest {
    std::wstring folder;
    std::wstring newFolderName;  // the subfolder made when `folder` holds other files
    bool update = false;         // "更新网页存档": `folder` holds an archive of this tool
    bool oneSession = false;  // the selected session only, else every kind
    int kind = 0;             // with oneSession: 0 one-to-one, 1 multi-person
    uint64_t sessionId = 0;
    I_YVOContacts* contacts = nullptr;
    I_YVOMsgMgr* msgMgr = nullptr;
    I_YVOSessionMgr* sessionMgr = nullptr;
    I_YVOFileMgr* fileMgr = nullptr;
    I_YVOSmsMgr* smsMgr = nullptr;
    uint32_t ownUserId = 0;
    std::wstring filesFolder;                  // the browsed data's files folder
    std::vector<std::wstring> trustedFolders;  // folders whose files messages may name as they are
    std::wstring emoticonFolder;
};
