#include "backup/Attachments.h"

#include <windows.h>

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "backup/AttachmentSplice.h"
#include "backup/ManifestBuilder.h"
#include "backup/SafeCopy.h"
#include "backup/SyncUser.h"
#include "base/Convert.h"
#include "base/Log.h"
#include "records/FileElement.h"
#include "records/RecvPath.h"

namespace {

// Paths stored in messages must stay usable by the client, which keeps them
// in 260-character buffers.
constexpr size_t kMaxStoredPath = 260;
constexpr uint64_t kRewritesPerCommit = 2000;
constexpr int kSqliteDone = 101;
constexpr const char* kUpdateMessage = "UPDATE t_session_records SET msg=?1 WHERE msgid_=?2;";

enum class Placed { Copied, Taken, Failed, Pending };

// The database's last error, for the failure list.
std::wstring LastError(I_YVODatabase* db) {
    const char* message = db->ErrorMessage();
    return tovel::FromUtf8(message ? message : "");
}

// The message text with the file element pointing at its new path and name.
std::string NewMessageText(const char* xml, TiXmlElement* file, TiXmlElement* root, const std::string& newPathText,
                           const std::string& newNameText);
// Writes the message's new text; `oldPath` and `newPath` name the file for
// the failure list.
void WriteMessage(AttachmentPass& state, const std::string& text, int64_t msgId, const std::wstring& oldPath,
                  const std::wstring& newPath);
// Reports the rewrites of the open transaction as failed (it was rolled back).
void LoseBatch(AttachmentPass& state, const std::wstring& reason);
void NoteOldestCopy(AttachmentPass& state);

// A file of the copy that a message leads to and the pass leaves as it is.
void NoteKept(AttachmentPass& state, const std::wstring& path) {
    if (!state.context->Manifest().Started()) return;
    uint64_t lastWrite = 0;
    const int64_t size = state.copyListing.Lookup(path, lastWrite);
    if (size >= 0) state.context->Manifest().NoteKept(path, static_cast<uint64_t>(size), lastWrite);
}

// A copy that Verify found damaged and this backup has not replaced yet: the
// backup copies it again although its size matches.
bool MustCopyAgain(const AttachmentPass& state, const std::wstring& path) {
    return state.context->MustBeReplaced(path) && !state.context->Placed(path);
}

// Records what became of the copy of `oldPath` to `newPath`.
Placed NoteCopy(AttachmentPass& state, const std::wstring& oldPath, const std::wstring& newPath, int64_t oldSize,
                const tovel::C_CopyPool::Result& copy) {
    FetchContext& context = *state.context;
    const bool listing = context.Manifest().Started();
    switch (copy.outcome) {
    case tovel::CopyOutcome::Copied: {
        context.CountCopied();
        context.NoteUnflushed(newPath);
        uint64_t size = 0, lastWrite = 0;
        (void)tovel::FileStamp(newPath, size, lastWrite);
        state.copyListing.Note(newPath, oldSize, lastWrite);
        if (copy.hashed)
            context.Manifest().NoteWritten(newPath, copy.sha256, static_cast<uint64_t>(oldSize), lastWrite);
        else if (listing)
            context.Manifest().NoteKept(newPath, static_cast<uint64_t>(oldSize), 0);
        return Placed::Copied;
    }
    case tovel::CopyOutcome::Kept: {
        uint64_t size = 0;
        state.copyListing.Note(newPath, tovel::GetFileSize64(newPath, size) ? static_cast<int64_t>(size)
                                                                            : AttachmentPass::kFolder);
        if (listing && size > 0) context.Manifest().NoteKept(newPath, size, 0);
        return Placed::Taken;
    }
    case tovel::CopyOutcome::Changed: context.AddFailure(oldPath, tovel::kChangedWhileCopied); return Placed::Failed;
    default:
        context.AddFailure(oldPath, L"无法复制到 " + newPath + L"：" + tovel::SystemErrorText(copy.error));
        return Placed::Failed;
    }
}

// Copies the attachment to state.newPath, which the pass believes free. A
// file found there after all (the listing missed it) is never replaced: it is
// recorded with its real size and reported as Taken. With `replace` the copy
// there is one Verify found damaged: it is replaced. Given the message's
// text, a pass with a pool hands the copy to it and returns Pending: the
// result is noted later (NotePendingCopies), and a message that finds its
// name taken then is handled again.
Placed CopyAttachment(AttachmentPass& state, int64_t oldSize, bool replace, const char* message) {
    tovel::CopyOptions options;
    options.keepExisting = !replace;
    options.lookFirst = false;  // just looked: nothing there, or (replace) the damaged copy
    options.stagingFolder = state.staging.For(state.newPath);
    FetchContext& context = *state.context;
    options.stopRequested = [&context] { return context.StopRequested(); };
    if (replace) context.MarkPlaced(state.newPath);  // once per backup, whatever the outcome
    const bool listing = context.Manifest().Started();
    state.ForgetSettled();
    if (state.pool && message) {
        if (state.pool->Full()) NoteOldestCopy(state);
        AttachmentPass::PendingCopy pending;
        pending.msgId = context.CurrentItem().msgId;
        pending.oldPath = state.oldPath;
        pending.newPath = state.newPath;
        pending.oldSize = oldSize;
        pending.message = message;
        state.pendingTo.insert(tovel::UpperCaseName(state.newPath));
        state.pending.push_back(std::move(pending));
        state.pool->Add(tovel::C_CopyPool::Copy{state.oldPath, state.newPath, options, listing});
        return Placed::Pending;
    }
    if (state.pool) NotePendingCopies(state);  // results are noted in the pass's order
    options.stopRequested = nullptr;  // as before: a copy on the pass's thread runs to its end
    options.hasher = listing ? &context.Hasher() : nullptr;
    tovel::C_CopyPool::Result copy;
    copy.outcome = tovel::CopyFileSafely(state.oldPath, state.newPath, options, copy.error);
    if (copy.outcome == tovel::CopyOutcome::Copied && options.hasher) copy.hashed = context.Hasher().Finish(copy.sha256);
    return NoteCopy(state, state.oldPath, state.newPath, oldSize, copy);
}

// Notes the result of the oldest copy under way; a message whose copy took
// its new name is rewritten now.
void NoteOldestCopy(AttachmentPass& state) {
    AttachmentPass::PendingCopy copy = std::move(state.pending.front());
    state.pending.pop_front();
    state.pendingTo.erase(tovel::UpperCaseName(copy.newPath));
    const tovel::C_CopyPool::Result result = state.pool->TakeOldest();
    if (result.outcome == tovel::CopyOutcome::Stopped) return;  // the backup is cancelled
    const RetryItem current = state.context->CurrentItem();
    RetryItem item;
    item.msgId = copy.msgId;
    state.context->SetCurrentItem(std::move(item));
    const Placed placed = NoteCopy(state, copy.oldPath, copy.newPath, copy.oldSize, result);
    if (placed == Placed::Copied && copy.rewrite) {
        state.resolved[copy.pathText] = copy.chosen;
        WriteMessage(state, copy.text, copy.msgId, copy.oldPath, copy.newPath);
    } else if (placed == Placed::Taken) {
        state.again.emplace_back(std::move(copy.message), copy.msgId);
    }
    state.context->SetCurrentItem(current);
}

// Value of attribute `name` inside the tag that starts at `tagStart`, or
// false when the tag has no such attribute or its value holds an entity.
bool TagAttribute(const char* tagStart, const char* tagEnd, const char* name, std::string_view& value) {
    const size_t nameLength = strlen(name);
    for (const char* p = tagStart; p + nameLength + 2 < tagEnd; ++p) {
        if ((p[-1] != ' ' && p[-1] != '\t' && p[-1] != '\r' && p[-1] != '\n') || strncmp(p, name, nameLength) != 0 ||
            p[nameLength] != '=' || (p[nameLength + 1] != '"' && p[nameLength + 1] != '\''))
            continue;
        const char quote = p[nameLength + 1];
        const char* begin = p + nameLength + 2;
        const char* end = static_cast<const char*>(memchr(begin, quote, tagEnd - begin));
        if (!end || memchr(begin, '&', end - begin)) return false;
        value = std::string_view(begin, static_cast<size_t>(end - begin));
        return true;
    }
    return false;
}

// Most messages need nothing: their file is absent on this computer, or
// already in the copy with the same size. This tells those apart without
// building the document, and only when the text leaves no doubt: a single
// "FilePath=" attribute, plain values, one tag. Anything else goes through the
// full parse.
bool NothingToDo(AttachmentPass& state, const char* xml) {
    // std::string_view's search runs on memchr, several times quicker than
    // the C library's strstr here; this look runs for every file message.
    const std::string_view text(xml);
    const size_t found = text.find("FilePath=");
    if (found == std::string_view::npos || found == 0 || text.find("FilePath=", found + 1) != std::string_view::npos)
        return false;
    const char* at = xml + found;
    const char* tagStart = at;
    while (tagStart > xml && *tagStart != '<' && *tagStart != '>') --tagStart;
    const size_t close = text.find('>', found);
    const char* tagEnd = close == std::string_view::npos ? nullptr : xml + close;
    if (*tagStart != '<' || !tagEnd) return false;
    std::string_view path, size;
    if (!TagAttribute(at, tagEnd, "FilePath", path)) return false;
    const bool hasSize = TagAttribute(tagStart + 1, tagEnd, "Size", size);
    if (!hasSize && std::search(tagStart, tagEnd, "Size", "Size" + 4) != tagEnd) return false;  // written oddly
    // "Size" read as the full path reads it; anything but plain digits goes there.
    if (hasSize && (size.empty() || size.size() > 18 || size[0] < '0' || size[0] > '9')) return false;
    uint64_t expectedSize = 0;
    for (size_t i = 0; hasSize && i < size.size() && size[i] >= '0' && size[i] <= '9'; ++i)
        expectedSize = expectedSize * 10 + static_cast<uint64_t>(size[i] - '0');
    const int64_t expected = static_cast<int64_t>(expectedSize);
    auto settled = state.settled.find(path);
    if (settled != state.settled.end() && (settled->second == AttachmentPass::kNoFile || settled->second == expected))
        return true;
    if (!state.resolved.empty() && state.resolved.count(std::string(path))) return false;

    const std::wstring oldPath = tovel::FromUtf8(std::string(path));
    const int64_t oldSize = oldPath.empty() ? AttachmentPass::kNoFile : state.Probe(oldPath);
    if (oldSize < 0) {  // whichever element holds it: no file, no change
        state.Settle(path, AttachmentPass::kNoFile);
        return true;
    }
    const std::wstring newPath = MapRecvPath(oldPath, state.filesFolder);
    std::wstring reason;
    if (!IsSafeMappedPath(newPath, state.filesFolder, reason)) return false;
    const int64_t existing = state.Probe(newPath);
    if (existing < 0 || (expected != 0 && existing != expected && existing != oldSize)) return false;
    if (MustCopyAgain(state, newPath)) return false;
    NoteKept(state, newPath);
    state.Settle(path, expected);
    return true;
}

// The message text with only the file element's "FilePath" and "Name"
// changed, read back when the splice cannot vouch for it; false when that
// cannot be done.
bool SplicedMessage(const char* xml, const TiXmlElement* file, const std::string& filePath, const std::string& name,
                    std::string& text) {
    bool verified = false;
    if (!SpliceFileAttributes(xml, file, filePath, name, text, verified)) return false;
    if (verified) return true;
    TiXmlDocument check;
    check.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* found = check.Error() ? nullptr : FindFileElement(check.FirstChildElement());
    return found && found->Attribute("FilePath") && found->Attribute("Name") &&
           filePath == found->Attribute("FilePath") && name == found->Attribute("Name");
}

}  // namespace

void AttachmentPass::Settle(std::string_view path, int64_t size) {
    auto found = settled.find(path);
    if (found != settled.end()) {
        found->second = size;
        return;
    }
    settledTexts.emplace_back(path);
    settled.emplace(settledTexts.back(), size);
}

void NotePendingCopies(AttachmentPass& state) {
    while (!state.pending.empty()) NoteOldestCopy(state);
}

int64_t AttachmentPass::Probe(const std::wstring& path) {
    // What a copy under way leaves at its destination is known once noted.
    if (!pendingTo.empty() && pendingTo.count(tovel::UpperCaseName(path))) NotePendingCopies(*this);
    if (!copyRoot.empty() && path.compare(0, copyRoot.size(), copyRoot) == 0) return copyListing.Lookup(path);
    auto found = known.find(path);
    if (found != known.end()) return found->second;
    // One lookup per path: a missing name is the costly case on big folders.
    int64_t result = kNoFile;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(tovel::ToLongPath(path).c_str(), GetFileExInfoStandard, &data))
        result = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                     ? kFolder
                     : static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    known.emplace(path, result);
    return result;
}

void RewriteAttachment(AttachmentPass& state, const char* xml, int64_t msgId) {
    if (!xml || NothingToDo(state, xml)) return;
    RetryItem item;
    item.msgId = msgId;
    state.context->SetCurrentItem(std::move(item));
    TiXmlDocument document;
    document.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return;
    TiXmlElement* root = document.FirstChildElement();
    TiXmlElement* file = FindFileElement(root);
    if (!file) return;

    const char* sizeText = file->Attribute("Size");
    state.size = sizeText ? _strtoui64(sizeText, nullptr, 10) : 0;
    const std::string pathText = file->Attribute("FilePath");
    // A copy under way for the same file learns its numbered name first.
    for (const AttachmentPass::PendingCopy& copy : state.pending) {
        if (!copy.rewrite || copy.pathText != pathText) continue;
        NotePendingCopies(state);
        break;
    }
    auto resolved = state.resolved.find(pathText);
    if (resolved != state.resolved.end() && resolved->second.size == state.size) {
        state.oldPath = resolved->second.oldPath;
        state.newPath = resolved->second.newPath;
        WriteMessage(state, NewMessageText(xml, file, root, resolved->second.newPathText, resolved->second.newNameText),
                     msgId, state.oldPath, state.newPath);
        return;
    }
    state.oldPath = tovel::FromUtf8(pathText);
    if (state.oldPath.empty()) return;
    // The file's own size counts as well as the message's "Size": a file
    // changed after it was received would otherwise be copied under a new
    // number by every backup.
    const int64_t oldSize = state.Probe(state.oldPath);
    if (oldSize < 0) return;

    state.newPath = MapRecvPath(state.oldPath, state.filesFolder);
    std::wstring reason;
    if (!IsSafeMappedPath(state.newPath, state.filesFolder, reason)) {
        state.context->AddFailure(state.oldPath, L"拒绝附件路径 " + state.newPath + L"：" + reason);
        return;
    }
    int64_t existing = state.Probe(state.newPath);
    if (existing == AttachmentPass::kNoFile) {
        if (CopyAttachment(state, oldSize, false, xml) != Placed::Taken) return;
        existing = state.Probe(state.newPath);
    }
    if (state.size == 0 || existing == static_cast<int64_t>(state.size) || existing == oldSize) {
        if (MustCopyAgain(state, state.newPath))
            (void)CopyAttachment(state, oldSize, true, xml);
        else
            NoteKept(state, state.newPath);
        return;
    }

    // Another file of that name is already in the copy: find a free numbered
    // name, or one that already holds this file from an earlier backup.
    const size_t cut = state.newPath.find_last_of(L"\\/");
    const std::wstring folder = cut == std::wstring::npos ? std::wstring() : state.newPath.substr(0, cut);
    const std::wstring fileName = cut == std::wstring::npos ? state.newPath : state.newPath.substr(cut + 1);
    const size_t dot = fileName.find_last_of(L'.');
    const std::wstring name = dot == std::wstring::npos ? fileName : fileName.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : fileName.substr(dot + 1);
    const std::wstring mapped = state.newPath;
    std::wstring chosen;
    bool copying = false;  // to `chosen`, on the pool's threads
    for (int i = 1; i <= 999 && chosen.empty(); ++i) {
        std::wstring candidate = folder + L"\\" + name + L"(" + std::to_wstring(i) + L")";
        if (dot != std::wstring::npos) candidate += L"." + extension;
        if (candidate.size() >= kMaxStoredPath) {
            state.context->AddFailure(state.oldPath, L"无法另起文件名：" + candidate + L" 太长");
            return;
        }
        int64_t candidateSize = state.Probe(candidate);
        if (candidateSize == AttachmentPass::kNoFile) {
            state.newPath = candidate;
            const Placed placed = CopyAttachment(state, oldSize, false, xml);
            if (placed == Placed::Failed) return;  // the message is changed only when its new name holds the file
            if (placed == Placed::Copied || placed == Placed::Pending) {
                copying = placed == Placed::Pending;
                chosen = candidate;
                continue;
            }
            candidateSize = state.Probe(candidate);
        }
        if (candidateSize == static_cast<int64_t>(state.size) || candidateSize == oldSize) {
            chosen = candidate;
            if (MustCopyAgain(state, candidate)) {
                state.newPath = candidate;
                if (CopyAttachment(state, oldSize, true, nullptr) == Placed::Failed) return;
            } else {
                NoteKept(state, candidate);
            }
        }
    }
    if (chosen.empty()) {
        state.context->AddFailure(state.oldPath, L"999 个编号文件名都已被占用：" + mapped);
        return;
    }
    state.newPath = chosen;

    const std::wstring newName = state.newPath.substr(state.newPath.find_last_of(L"\\/") + 1);
    const AttachmentPass::Resolved chosenName{state.size, state.oldPath, state.newPath, tovel::ToUtf8(state.newPath),
                                              tovel::ToUtf8(newName)};
    std::string text = NewMessageText(xml, file, root, chosenName.newPathText, chosenName.newNameText);
    if (copying) {  // rewritten once the copy is in place
        AttachmentPass::PendingCopy& copy = state.pending.back();
        copy.rewrite = true;
        copy.pathText = pathText;
        copy.text = std::move(text);
        copy.chosen = chosenName;
        return;
    }
    state.resolved[pathText] = chosenName;
    WriteMessage(state, text, msgId, state.oldPath, state.newPath);
}

namespace {

std::string NewMessageText(const char* xml, TiXmlElement* file, TiXmlElement* root, const std::string& newPathText,
                           const std::string& newNameText) {
    std::string text;
    if (!SplicedMessage(xml, file, newPathText, newNameText, text)) {
        // The parser's own writer: equivalent XML, but it condenses white
        // space in texts as the parser read them.
        file->SetAttribute("FilePath", newPathText.c_str());
        file->SetAttribute("Name", newNameText.c_str());
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        root->Accept(&printer);
        text = printer.Str();
    }
    return text;
}

void WriteMessage(AttachmentPass& state, const std::string& text, int64_t msgId, const std::wstring& oldPath,
                  const std::wstring& newPath) {
    // No line per message: a debug line costs about as much as the update
    // itself under Wine; the pass logs its totals.
    bool updated = false;
    std::wstring failure;
    if (state.update) {
        // Bound values: the statement is compiled once for the whole pass and
        // the text goes in as it is, with no quoted copy of it.
        int rc = state.update->BindText(1, text.c_str());
        if (rc == 0) rc = state.update->BindInt64(2, msgId);
        if (rc == 0) rc = state.update->Step();
        updated = rc == kSqliteDone;
        if (!updated) failure = LastError(state.database);  // before the reset
        (void)state.update->Reset();
    } else {
        char head[64];
        snprintf(head, sizeof head, " WHERE msgid_=%lld;", static_cast<long long>(msgId));
        const std::string sql = "UPDATE t_session_records SET msg=" + SqlQuote(text) + head;
        updated = state.database->Exec(sql.c_str(), nullptr, nullptr, nullptr) == 0;
        if (!updated) failure = LastError(state.database);
    }
    if (updated) {
        state.context->CountRewritten();
        if (state.inTransaction) state.batch.push_back(AttachmentPass::Rewrite{msgId, oldPath, newPath});
        return;
    }
    state.context->AddFailure(oldPath, L"消息 " + std::to_wstring(msgId) + L" 未能改为指向 " + newPath + L"：" + failure);
    // A failed statement may have rolled the whole transaction back (a full
    // disk does): a BEGIN that succeeds now says it did.
    if (state.inTransaction && state.database->Exec("BEGIN;", nullptr, nullptr, nullptr) == 0)
        LoseBatch(state, L"事务已被回滚：" + failure);
}

void LoseBatch(AttachmentPass& state, const std::wstring& reason) {
    FetchContext& context = *state.context;
    for (const AttachmentPass::Rewrite& lost : state.batch) {
        RetryItem item;
        item.msgId = lost.msgId;
        context.SetCurrentItem(std::move(item));
        context.AddFailure(lost.oldPath,
                           L"消息 " + std::to_wstring(lost.msgId) + L" 改为指向 " + lost.newPath + L" 未能保存：" + reason);
    }
    FetchResult& result = context.Result();
    result.messagesRewritten -= std::min<uint64_t>(result.messagesRewritten, state.batch.size());
    state.batch.clear();
}

// Ends the open transaction: its rewrites are on disk, or each is reported.
void CommitBatch(AttachmentPass& state) {
    if (!state.inTransaction) return;
    state.inTransaction = false;
    if (state.database->Exec("COMMIT;", nullptr, nullptr, nullptr) == 0) {
        state.batch.clear();
        return;
    }
    const std::wstring reason = LastError(state.database);
    (void)state.database->Exec("ROLLBACK;", nullptr, nullptr, nullptr);  // whatever is left of it
    LoseBatch(state, L"提交失败：" + reason);
}

// Handles again the messages whose copy found their new name taken.
void HandleAgain(AttachmentPass& state) {
    while (!state.again.empty()) {
        const std::pair<std::string, int64_t> message = std::move(state.again.back());
        state.again.pop_back();
        RewriteAttachment(state, message.first.c_str(), message.second);
    }
}

// Opens the next transaction; without one each update commits alone.
void BeginBatch(AttachmentPass& state) {
    state.inTransaction = state.database->Exec("BEGIN;", nullptr, nullptr, nullptr) == 0;
    if (!state.inTransaction)
        YVO_LOG_AT("C_FeatchWnd::ProcessAttachments", L"No transaction (%s): each update commits alone",
                   LastError(state.database).c_str());
}

}  // namespace

bool ProcessAttachments(const std::wstring& messageDbPath, const std::wstring& filesFolder, FetchContext& context,
                        const std::vector<int64_t>* onlyMessages) {
    // The database service would create a missing file; the database pass has
    // already recorded why it is missing.
    if (!tovel::FileExists(messageDbPath) || !context.Services().createDatabase) return !context.StopRequested();
    tovel::ComPtr<I_YVODatabase> db = context.Services().createDatabase();
    const std::string& key = context.DatabaseKey();
    if (!db || db->Open(tovel::ToUtf8(messageDbPath).c_str(), kSqliteOpenFlags) != 0 ||
        db->Key(key.data(), static_cast<int>(key.size())) != 0) {
        context.AddFailure(messageDbPath, L"无法打开消息数据库，附件未检查");
        return !context.StopRequested();
    }
    // Again for a few messages: their rows one by one (the ids are numbers).
    std::string query = "select msgid_,msg from t_session_records where msg like \"%%FilePath=%%\";";
    if (onlyMessages) {
        query = "select msgid_,msg from t_session_records where msgid_ in (";
        for (size_t i = 0; i < onlyMessages->size(); ++i)
            query += (i ? "," : "") + std::to_string(static_cast<long long>((*onlyMessages)[i]));
        query += ") order by msgid_;";
    }
    tovel::ComPtr<I_YVOStatement> rows = db.AdoptFromSameLibrary(db->Query(query.c_str(), nullptr, nullptr));
    if (!rows) {
        context.AddFailure(messageDbPath, L"无法读取消息数据库，附件未检查：" + LastError(db.Get()));
        return !context.StopRequested();
    }
    tovel::ComPtr<I_YVOStatement> update = db.AdoptFromSameLibrary(db->Query(kUpdateMessage, nullptr, nullptr));
    AttachmentPass state;
    // Files are copied on two threads while this one reads the messages; a
    // rewrite waits for its copy (see AttachmentPass::pending).
    tovel::C_CopyPool pool;  // after `state`: its copies end before the staging folders go
    state.pool = &pool;
    state.database = db.Get();
    state.update = update.Get();
    state.filesFolder = filesFolder;
    state.copyRoot = MappedPathRoot(filesFolder);
    state.context = &context;
    // The rewrites are committed in batches: one commit per update costs a
    // disk flush each and made this pass the slowest part of a backup. A crash
    // loses at most the open batch, whose numbered files are found and reused
    // by the next backup.
    BeginBatch(state);
    while (rows->Step() == kSqliteRow) {
        if (context.StopRequested()) break;
        RewriteAttachment(state, rows->ColumnText(1), rows->ColumnInt64(0));
        HandleAgain(state);
        if (state.batch.size() >= kRewritesPerCommit || !state.inTransaction) {
            CommitBatch(state);
            BeginBatch(state);
        }
    }
    while (!state.pending.empty()) {
        NotePendingCopies(state);
        if (!context.StopRequested()) HandleAgain(state);
    }
    rows.Reset();
    update.Reset();
    CommitBatch(state);
    context.ClearCurrentItem();
    YVO_LOG_AT("C_FeatchWnd::ProcessAttachments", L"%llu messages rewritten, %llu files copied in all",
               static_cast<unsigned long long>(context.Result().messagesRewritten),
               static_cast<unsigned long long>(context.Result().filesCopied));
    return !context.StopRequested();
}
