#pragma once
// Where a web page archive lives and what it holds.
//
// An export writes only into an empty folder or into an archive this tool
// wrote, recognised by its record file (kHtmlArchiveRecordName); any other
// folder gets a new subfolder. The new content is written into a staging
// folder inside the archive folder and moved in only when complete, and the
// record is written last (temporary file, flushed, then moved over the old
// one), so a cancelled or failed export leaves the earlier archive as it was.
//
// The record says, per conversation, which page files it has, how many
// messages, and the newest message it took (its time and the digests of the
// messages of that time), so that an update adds only what came later and
// keeps every page already written, also of messages the client has since
// deleted; and which attachment copy belongs to which source file, so that a
// file keeps its name from one export to the next. It is read back as
// untrusted input: anything malformed refuses the whole record.
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern const wchar_t kHtmlArchiveRecordName[];   // "tovel-archive.json"
extern const wchar_t kHtmlArchiveStagingName[];  // ".tovel-staging"

// Milliseconds from `start` to now, for the export's account of its parts.
inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One page of a conversation as its page list shows it.
struct HtmlArchivePage {
    int messages = 0;
    std::vector<std::string> days;  // the days headed on the page, in order ("2024-05-01")
};

struct HtmlArchiveEntry {
    int kind = 0;
    uint64_t id = 0;
    uint32_t isPhoneNumber = 0;
    std::wstring stem;  // page files are <kind>\<stem>-<n>.html, n = 1..pages
    std::wstring title, members;
    int pages = 0;
    uint64_t messages = 0;
    uint32_t first = 0, last = 0;       // send times shown in the index (0: none)
    uint32_t lastTime = 0;              // the newest message taken
    std::vector<uint64_t> lastDigests;  // digests of the messages taken with that time
    // Every page, for the page list (empty in an archive written before the
    // page lists; then the list shows the earlier pages without dates).
    std::vector<HtmlArchivePage> pageList;
    // Messages of its pages the search index lacks (written before the search).
    uint64_t unindexed = 0;
};

struct HtmlArchiveFileName {
    std::wstring source;  // the copied file's path, case folded as the file system compares names
    std::wstring name;    // its name in the archive's files folder
};

struct HtmlArchiveRecord {
    bool allKinds = false;  // some export of this archive covered every kind
    std::vector<HtmlArchiveEntry> conversations;
    std::vector<HtmlArchiveFileName> files;
    // The search index's files in search\ ("1.js"), which every update keeps
    // and adds to: they hold the messages of the pages, also of those the
    // client has since deleted.
    std::vector<std::wstring> searchFiles;
};

enum class HtmlArchiveRecordState { Missing, Read, Bad };

// Reads the record of the archive in `folder` (ending in a separator). Bad
// sets `error` to what is wrong.
HtmlArchiveRecordState ReadHtmlArchiveRecord(const std::wstring& folder, HtmlArchiveRecord& record,
                                             std::wstring& error);
// Parses a record's text; false with `error` when malformed.
bool ParseHtmlArchiveRecord(const std::string& text, HtmlArchiveRecord& record, std::wstring& error);
std::string FormatHtmlArchiveRecord(const HtmlArchiveRecord& record);
// Writes the record atomically: a temporary file beside it, flushed, then
// moved over the old record.
bool WriteHtmlArchiveRecord(const std::wstring& folder, const HtmlArchiveRecord& record, std::wstring& error);

// The folder an export writes to.
struct HtmlArchiveTarget {
    std::wstring folder;    // ending in a separator
    bool existing = false;  // an archive of this tool: updated in place
    bool created = false;   // the folder did not exist before
    HtmlArchiveRecord record;
};

// `chosen` when it is missing, empty or an archive of this tool; otherwise
// its subfolder `newName`, or `newName (2)`, ... the first of them that is
// missing, empty or an archive. False with `error` when the archive's record
// cannot be read (nothing is written then) or no folder can be had.
bool ChooseHtmlArchiveFolder(const std::wstring& chosen, const std::wstring& newName, HtmlArchiveTarget& target,
                             std::wstring& error);

// True when `folder` holds an archive of this tool (its record exists).
bool HoldsHtmlArchive(const std::wstring& folder);

// Moves what was staged into the archive folder: pages over the archive's
// own pages and page lists, the search index's new files beside its own and
// its list over its own, new attachment copies and emoticons only where no
// file is (an emoticon already there is the same picture), then style.css,
// index.html and, last, the staged record (kHtmlArchiveRecordName).
//
// How it works: the steps are planned first and the plan is written to a
// journal in the staging folder (a temporary file, flushed, then renamed)
// before the archive is touched. Each step is a rename inside the archive
// folder; a file that is replaced first gets a second name in the staging
// folder's ".replaced" folder (a hard link, or where the drive has none it
// is renamed there), where it waits until the move-in is over. When a step
// fails, the steps are undone in reverse order, so the archive is as it was
// before. Every step can be told from the files alone (done, half done or
// not done), so the journal is enough to undo a move-in that was cut off
// (the process ended): RecoverHtmlArchiveMoveIn does that at the start of
// the next export. The record moves in last: once it is in, the move-in is
// complete and only the journal and the staging folder are left to remove.
class C_StagedMoveIn {
public:
    C_StagedMoveIn(std::wstring staging, std::wstring folder);  // both ending in a separator
    // False with `failures` (what could not be moved) when it was undone.
    bool Run(std::vector<std::pair<std::wstring, std::wstring>>& failures);
    // Ends a move-in that ran whole: its journal goes, then the staging
    // folder with the replaced files. False only when stopped (below).
    bool Finish();
    // For tests: asked before each change of the archive folder with its
    // number (from 1) and the path it moves; false stops the move-in there, as if the process had
    // ended (nothing undone, nothing removed; Run returns false, Stopped() true).
    std::function<bool(int change, const std::wstring& relative)> beforeChange;
    bool Stopped() const { return m_stopped; }
    // The staging folder must stay (stopped, or a failed move-in could not
    // be undone whole: it may hold the only copy of a replaced file).
    bool KeepsStaging() const { return m_stopped || m_unfinished; }
    // Where the time went, by kind of work (milliseconds): planning, the
    // journal, second names of replaced files, renames in, the clean-up.
    struct Times {
        double plan = 0, journal = 0, aside = 0, rename = 0, finish = 0;
    };
    const Times& Spent() const { return m_spent; }

private:
    bool Place(size_t step);
    bool Change(const std::wstring& relative);

    std::wstring m_staging, m_folder;
    std::vector<std::pair<std::wstring, bool>> m_plan;  // below the archive folder, replaces a file
    std::set<std::wstring> m_asideFolders;
    int m_changes = 0;
    Times m_spent;
    bool m_stopped = false, m_unfinished = false;
};

// Looks for a move-in into the archive in `folder` that was cut off and
// undoes it (or, when its record had moved in, ends it); then the staging
// folder is removed. False with `error` when something could not be put back
// or a staging folder holds replaced files no journal describes: the staging
// folder is kept then, and nothing may be written into the archive.
bool RecoverHtmlArchiveMoveIn(const std::wstring& folder, std::wstring& error);

// 64-bit FNV-1a digest of a message's stored text: how the record knows a
// message it already took.
uint64_t HtmlMessageDigest(const char* text);
