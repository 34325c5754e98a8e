#include "backup/Attachments.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>

#include "backup/RecvPath.h"
#include "backup/SafeCopy.h"
#include "backup/SyncUser.h"
#include "host/Convert.h"
#include "host/Log.h"

namespace {

// Paths stored in messages must stay usable by the client, which keeps them
// in 260-character buffers.
constexpr size_t kMaxStoredPath = 260;

bool CopyAttachment(AttachmentPass& state) {
    DWORD error = 0;
    tovel::CopyOptions options;
    options.keepExisting = true;
    switch (tovel::CopyFileSafely(state.oldPath, state.newPath, options, error)) {
        case tovel::CopyOutcome::Copied:
            state.context->CountCopied();
            return true;
        case tovel::CopyOutcome::Kept:
            return true;
        default:
            state.context->AddFailure(state.oldPath, L"cannot copy to " + state.newPath + L": " +
                                                         tovel::SystemErrorText(error));
            return false;
    }
}

}  // namespace

TiXmlElement* FindFileElement(TiXmlElement* root) {
    if (!root) return nullptr;
    TiXmlElement* message = root->FirstChildElement("Message");
    if (!message) return nullptr;
    for (TiXmlElement* e = message->FirstChildElement(); e; e = e->NextSiblingElement())
        if (e->Attribute("FilePath")) return e;
    return nullptr;
}

void RewriteAttachment(AttachmentPass& state, const char* xml, int64_t msgId) {
    if (!xml) return;
    TiXmlDocument document;
    document.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return;
    TiXmlElement* root = document.FirstChildElement();
    TiXmlElement* file = FindFileElement(root);
    if (!file) return;

    const char* sizeText = file->Attribute("Size");
    state.size = sizeText ? _strtoui64(sizeText, nullptr, 10) : 0;
    state.oldPath = tovel::FromUtf8(file->Attribute("FilePath"));
    if (state.oldPath.empty() || !tovel::FileExists(state.oldPath)) return;

    state.newPath = MapRecvPath(state.oldPath, state.filesFolder);
    std::wstring reason;
    if (!IsSafeMappedPath(state.newPath, state.filesFolder, reason)) {
        state.context->AddFailure(state.oldPath, L"refused attachment path " + state.newPath + L": " + reason);
        return;
    }
    uint64_t existingSize = 0;
    if (!tovel::GetFileSize64(state.newPath, existingSize)) {
        (void)CopyAttachment(state);
        return;
    }
    if (state.size == 0 || existingSize == state.size) return;

    // Another file of that name is already in the copy: find a free numbered
    // name, or one that already holds this file from an earlier backup.
    const size_t cut = state.newPath.find_last_of(L"\\/");
    const std::wstring folder = cut == std::wstring::npos ? std::wstring() : state.newPath.substr(0, cut);
    const std::wstring fileName = cut == std::wstring::npos ? state.newPath : state.newPath.substr(cut + 1);
    const size_t dot = fileName.find_last_of(L'.');
    const std::wstring name = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : fileName.substr(dot + 1);
    std::wstring chosen;
    bool chosenExists = false;
    for (int i = 1; i <= 999 && chosen.empty(); ++i) {
        std::wstring candidate = folder + L"\\" + name + L"(" + std::to_wstring(i) + L")";
        if (dot != std::wstring::npos) candidate += L"." + extension;
        if (candidate.size() >= kMaxStoredPath) {
            state.context->AddFailure(state.oldPath, L"no room for another name: " + candidate + L" is too long");
            return;
        }
        uint64_t candidateSize = 0;
        if (!tovel::GetFileSize64(candidate, candidateSize) && !tovel::FolderExists(candidate)) {
            chosen = candidate;
        } else if (candidateSize == state.size && !tovel::FolderExists(candidate)) {
            chosen = candidate;
            chosenExists = true;
        }
    }
    if (chosen.empty()) {
        state.context->AddFailure(state.oldPath, L"all 999 numbered names are taken beside " + state.newPath);
        return;
    }
    state.newPath = chosen;
    // The message is changed only when its new name holds the file.
    if (!chosenExists && !CopyAttachment(state)) return;

    const std::wstring newName = state.newPath.substr(state.newPath.find_last_of(L"\\/") + 1);
    file->SetAttribute("FilePath", tovel::ToUtf8(state.newPath).c_str());
    file->SetAttribute("Name", tovel::ToUtf8(newName).c_str());
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    root->Accept(&printer);
    char head[64];
    snprintf(head, sizeof head, " WHERE msgid_=%lld;", static_cast<long long>(msgId));
    const std::string sql = "UPDATE t_session_records SET msg=" + SqlQuote(printer.Str()) + head;
    if (state.database->Exec(sql.c_str(), nullptr, nullptr, nullptr) == 0) {
        state.context->CountRewritten();
    } else {
        const char* message = state.database->ErrorMessage();
        state.context->AddFailure(state.oldPath, L"message " + std::to_wstring(msgId) +
                                                     L" not updated to " + state.newPath + L": " +
                                                     tovel::FromUtf8(message ? message : ""));
    }
}

bool ProcessAttachments(const std::wstring& messageDbPath, const std::wstring& filesFolder, FetchContext& context) {
    // The database service would create a missing file; the database pass has
    // already recorded why it is missing.
    if (!tovel::FileExists(messageDbPath) || !context.Services().createDatabase) return !context.StopRequested();
    ServiceRef<I_YVODatabase> db = context.Services().createDatabase();
    const std::string& key = context.DatabaseKey();
    if (!db || db->Open(tovel::ToUtf8(messageDbPath).c_str(), kSqliteOpenFlags) != 0 ||
        db->Key(key.data(), static_cast<int>(key.size())) != 0) {
        context.AddFailure(messageDbPath, L"cannot open the message database; attachments not checked");
        return !context.StopRequested();
    }
    tovel::ComPtr<I_YVOStatement> rows(
        db->Query("select msgid_,msg from t_session_records where msg like \"%%FilePath=%%\";", nullptr, nullptr));
    if (!rows) {
        const char* message = db->ErrorMessage();
        context.AddFailure(messageDbPath, L"cannot read the message database; attachments not checked: " +
                                              tovel::FromUtf8(message ? message : ""));
        return !context.StopRequested();
    }
    AttachmentPass state;
    state.database = db.Get();
    state.filesFolder = filesFolder;
    state.context = &context;
    while (rows->Step() == kSqliteRow) {
        if (context.StopRequested()) return false;
        RewriteAttachment(state, rows->ColumnText(1), rows->ColumnInt64(0));
    }
    return !context.StopRequested();
}
