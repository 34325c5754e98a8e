#pragma once
// The attachment pass: every message of the copied message database that
// names a received file gets that file into the copy; where the file had to
// take another name, the message is rewritten to point at it.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backup/CopyPool.h"
#include "backup/FetchContext.h"
#include "backup/FolderListing.h"
#include "backup/SafeCopy.h"

// State of one attachment pass, alive for the whole pass.
struct AttachmentPass {
    I_YVODatabase* database = nullptr;  // the copied message database, open
    // The message update, prepared once ("msg" = ?1 where "msgid_" = ?2);
    // null when the database service cannot prepare it: each update then
    // goes through Exec as a quoted SQL text.
    I_YVOStatement* update = nullptr;
    std::wstring filesFolder;  // the copy's files folder, ends with "\"
    uint64_t size = 0;         // "Size" of the current message's file, 0 when absent
    std::wstring oldPath;
    std::wstring newPath;
    FetchContext* context = nullptr;  // failures and counts
    // What the pass has learnt about paths: file size, or kNoFile / kFolder.
    // Many messages name the same file; each path is looked at once. Folders
    // of the copy are listed once and kept up to date as the pass writes.
    static constexpr int64_t kNoFile = tovel::C_FolderListing::kNoFile;
    static constexpr int64_t kFolder = tovel::C_FolderListing::kFolder;
    std::unordered_map<std::wstring, int64_t> known;  // paths outside the copy
    tovel::C_FolderListing copyListing;
    std::wstring copyRoot;  // MappedPathRoot(filesFolder): paths below it are in copyListing
    tovel::C_StagingFolders staging;
    // "FilePath" texts already found to need nothing, with the size they
    // were found for (kNoFile: the file is absent, any size). Forgotten
    // whenever the pass writes a file.
    // Keys view into settledTexts, which keeps them at fixed addresses.
    std::unordered_map<std::string_view, int64_t> settled;
    std::deque<std::string> settledTexts;
    void Settle(std::string_view path, int64_t size);
    // "FilePath" texts whose message was given a numbered name, with the
    // "Size" it was chosen for: later messages naming the same file get the
    // same name without looking again. Forgotten with `settled`, since the
    // choice depends on what the copy holds.
    struct Resolved {
        uint64_t size = 0;
        std::wstring oldPath, newPath;
        std::string newPathText, newNameText;  // UTF-8
    };
    std::unordered_map<std::string, Resolved> resolved;
    void ForgetSettled() {
        settled.clear();
        settledTexts.clear();
        resolved.clear();
    }
    int64_t Probe(const std::wstring& path);
    // The rewrites of the open transaction, reported as failed when it does
    // not reach the disk. `inTransaction` false: each update commits alone.
    struct Rewrite {
        int64_t msgId = 0;
        std::wstring oldPath, newPath;
    };
    std::vector<Rewrite> batch;
    bool inTransaction = false;
    // Copies under way on `pool`'s threads (none without a pool: each copy
    // then runs on the pass's thread). A copy's result is noted before the
    // pass looks at its destination again (Probe), and its message is
    // rewritten only once the copy is in place.
    tovel::C_CopyPool* pool = nullptr;
    struct PendingCopy {
        int64_t msgId = 0;
        std::wstring oldPath, newPath;
        int64_t oldSize = 0;
        // Found taken after all: the message is handled again (its text).
        std::string message;
        // Rewritten when copied: the new text, and what `resolved` learns.
        bool rewrite = false;
        std::string pathText, text;
        Resolved chosen;
    };
    std::deque<PendingCopy> pending;
    std::unordered_set<std::wstring> pendingTo;  // their destinations, upper-cased
    std::vector<std::pair<std::string, int64_t>> again;  // messages to handle again
};

// Notes the results of every copy under way, oldest first.
void NotePendingCopies(AttachmentPass& state);

// Handles one message (UTF-8 XML) of the given id.
void RewriteAttachment(AttachmentPass& state, const char* xml, int64_t msgId);

// Runs the pass over messageDbPath with the backup's files folder, over every
// message naming a file, or only over `onlyMessages` (message ids) when
// given. Returns false when the stop flag ended it early.
bool ProcessAttachments(const std::wstring& messageDbPath, const std::wstring& filesFolder, FetchContext& context,
                        const std::vector<int64_t>* onlyMessages = nullptr);
