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
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/FlushQueue.h"
#include "base/Handles.h"

extern const wchar_t kHtmlArchiveRecordName[];   // "tovel-archive.json"
extern const wchar_t kHtmlArchiveStagingName[];  // ".tovel-staging"
// The staging folder's file that holds, one after another, an update's
// files that write over the archive's own (C_StagedMoveIn::overs).
extern const wchar_t kHtmlArchiveOverName[];  // ".over"

// Milliseconds from `start` to now, for the export's account of its parts.
inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One page of a conversation as its page list shows it.
// The days headed on a page, in order, each "2024-05-01". They are kept as
// one text without separators: a large archive's pages head hundreds of
// thousands, which as strings of their own cost an update more time to read
// and write again than all else of its record.
class HtmlArchiveDays {
public:
    static constexpr size_t kDayChars = 10;

    HtmlArchiveDays() = default;
    HtmlArchiveDays(std::initializer_list<std::string_view> days) {
        for (std::string_view day : days) push_back(day);
    }
    size_t size() const { return m_text.size() / kDayChars; }
    bool empty() const { return m_text.empty(); }
    std::string_view operator[](size_t i) const { return std::string_view(m_text).substr(i * kDayChars, kDayChars); }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }
    // A day of another length is not one (none is made or read).
    void push_back(std::string_view day) {
        if (day.size() == kDayChars) m_text.append(day);
    }
    void clear() { m_text.clear(); }
    bool operator==(const HtmlArchiveDays& other) const { return m_text == other.m_text; }

    class Iterator {
    public:
        Iterator(const HtmlArchiveDays& days, size_t i) : m_days(days), m_i(i) {}
        std::string_view operator*() const { return m_days[m_i]; }
        Iterator& operator++() {
            ++m_i;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_i != other.m_i; }

    private:
        const HtmlArchiveDays& m_days;
        size_t m_i;
    };
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, size()); }

private:
    std::string m_text;
};

struct HtmlArchivePage {
    int messages = 0;
    HtmlArchiveDays days;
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
    // The database ids of the messages the pages hold, ascending: an update
    // takes every message whose id is not among them, whatever its time (a
    // message imported or delivered late, or without a send time). An
    // archive written before it knows them by time only (`idsKnown` false).
    bool idsKnown = false;
    std::vector<uint64_t> ids;
    // Every page, for the page list (empty in an archive written before the
    // page lists; then the list shows the earlier pages without dates).
    std::vector<HtmlArchivePage> pageList;
    // Messages of its pages the search index lacks (written before the search).
    uint64_t unindexed = 0;
    // Its last page as the export that wrote it left it: its size in bytes,
    // where its messages end (the page's "</main>") and the last-write time
    // the export gave it (a FILETIME value, whole seconds). An update that
    // adds to the page without filling it takes it up from these, unread,
    // while the page has that size and time (0: not known).
    uint64_t lastPageSize = 0, lastPageEnd = 0, lastPageTime = 0;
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
// Ascending ids from the text the record keeps them in (the first, then each
// one's step from the one before, in hexadecimal, space-separated): false
// unless the text is exactly that.
bool DecodeHtmlArchiveIds(std::string_view text, std::vector<uint64_t>& ids);
// Appends to `missing` the ids of `ids` (in any order) that `held`
// (ascending) lacks, in their order.
void AppendIdsNotHeld(const std::vector<uint64_t>& ids, const std::vector<uint64_t>& held,
                      std::vector<uint64_t>& missing);
// Parses a record's text; false with `error` when malformed.
bool ParseHtmlArchiveRecord(const std::string& text, HtmlArchiveRecord& record, std::wstring& error);
std::string FormatHtmlArchiveRecord(const HtmlArchiveRecord& record);
// Stages the record in `folder` (a staging folder): written whole beside
// its name, then moved there, but not flushed: C_StagedMoveIn flushes it
// while the pages move in, before it moves in itself.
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

// A file of an archive folder as its listing shows it.
struct HtmlArchiveFileState {
    uint64_t size = 0;
    uint64_t written = 0;  // last-write time (a FILETIME value)
};

// Moves what was staged into the archive folder: pages over the archive's
// own pages and page lists, the search index's new files beside its own and
// its list over its own, new attachment copies and emoticons only where no
// file is (an emoticon already there is the same picture), then style.css,
// index.html and, last, the staged record (kHtmlArchiveRecordName).
//
// How it works: the steps are planned first and the plan is written to a
// journal in the staging folder (a temporary file, flushed, then renamed)
// before the archive is touched. A new file is renamed into the archive
// folder. A page an update writes over (the last page taken up again, a
// page list) was staged in one file with the others (kHtmlArchiveOverName):
// the archive's page is first copied to the end of one file in the staging
// folder's ".replaced" folder, where it waits until the move-in is over,
// and then written over in place. A page that only grows at its end keeps
// its first bytes: only the part after them is copied and written. The
// journal holds the size of each page written over and the bytes it keeps,
// so where each copy lies follows from them, and a copy that is shorter was
// cut off before its page was touched. Pages written over
// in place keep their place on the disk, and the move-in leaves two files
// to remove, not a file per page: handing an old page's blocks back to the
// drive costs more than writing it (notably where the drive discards freed
// blocks). A page that has other names (hard links outside the archive) is
// not written over: a new file is renamed over that name. Any other file
// that is replaced (the index, the search list, the record) first gets a
// second name in ".replaced" (a hard link, or where the drive has none it
// is renamed there) and the new file is renamed over it, so it is there
// whole or not at all. When a step fails, the steps are undone in reverse
// order, so the archive is as it was before. Every step can be told from
// the files alone (done, half done or not done), so the journal is enough
// to undo a move-in that was cut off (the process ended):
// RecoverHtmlArchiveMoveIn does that at the start of the next export, also
// for a journal of an earlier version of the tool. The record moves in
// last: once it is in, the move-in is complete and only the journal and the
// staging folder are left to remove.
class C_StagedMoveIn {
public:
    // A file an update writes over the archive's: where it lies in the
    // staging folder's kHtmlArchiveOverName. With `keep`, the new content
    // leaves the archive file's first `keep` bytes as they are (a page that
    // only grows at its end) and the staged bytes are the rest; `was` is then
    // the size of the archive's file they were made from.
    struct Over {
        std::wstring relative;  // below the archive folder
        uint64_t offset = 0, size = 0;
        uint64_t keep = 0, was = 0;
        std::string follows;  // what the archive's file holds at `keep`
        uint64_t stamp = 0;   // the last-write time it gets (a FILETIME value; 0: when written)
    };
    // One step: a path below the archive folder, and how it moves in.
    struct Step {
        std::wstring relative;
        char kind = 'N';             // 'N' a new name, 'R' renamed over a file, 'O' written over a file in place
        uint64_t size = 0;           // 'O': the size of the archive's file
        uint64_t keep = 0;           // 'O': its first bytes, left as they are; the rest is copied aside first
        uint64_t aside = 0;          // 'O': where its copy begins (the copies of the 'O' steps before it)
        const Over* over = nullptr;  // 'O': the new content
        // 'O': the bytes of the archive's file copied aside.
        uint64_t Copied() const { return size - keep; }
    };
    C_StagedMoveIn(std::wstring staging, std::wstring folder);  // both ending in a separator
    C_StagedMoveIn(const C_StagedMoveIn&) = delete;
    C_StagedMoveIn& operator=(const C_StagedMoveIn&) = delete;
    // False with `failures` (what could not be moved) when it was undone.
    bool Run(std::vector<std::pair<std::wstring, std::wstring>>& failures);
    // Ends a move-in that ran whole: its journal goes, then the staging
    // folder with the replaced files. False only when stopped (below).
    bool Finish();
    // For tests: asked before each change of the archive folder with its
    // number (from 1) and the path it moves; false stops the move-in there, as if the process had
    // ended (nothing undone, nothing removed; Run returns false, Stopped() true).
    std::function<bool(int change, const std::wstring& relative)> beforeChange;
    // Puts the staged record on the disk (unset: FlushFileToDisk); false with
    // the system error. The record may be staged unflushed: it is flushed
    // while the steps before it run, and a record that could not be fails
    // its step, and the move-in is undone.
    tovel::C_FlushQueue::FlushFile flushRecord;
    // What an update staged in kHtmlArchiveOverName (set before Run).
    std::vector<Over> overs;
    // Folders of the archive (by name below it) the export listed already,
    // as they were then (set before Run; the others are listed by Run). A
    // file changed or moved since fails its step, and the move-in is undone.
    std::map<std::wstring, std::unordered_map<std::wstring, HtmlArchiveFileState>> listed;
    bool Stopped() const { return m_stopped; }
    // The staging folder must stay (stopped, or a failed move-in could not
    // be undone whole: it may hold the only copy of a replaced file).
    bool KeepsStaging() const { return m_stopped || m_unfinished; }
    // Where the time went, by kind of work (milliseconds): planning, the
    // journal, copies and second names of replaced files, renames in, pages
    // written over, the clean-up.
    struct Times {
        double plan = 0, journal = 0, aside = 0, rename = 0, over = 0, finish = 0;
    };
    const Times& Spent() const { return m_spent; }

private:
    bool Place(size_t index);
    bool Change(const std::wstring& relative);
    bool RunSteps(std::vector<std::pair<std::wstring, std::wstring>>& failures);
    bool WriteOver(const Step& step);
    bool OpenOver();

    std::wstring m_staging, m_folder;
    std::vector<Step> m_plan;
    std::set<std::wstring> m_asideFolders;
    tovel::UniqueFile m_aside, m_over;  // the copies of the pages written over; what writes over them
    std::optional<tovel::C_FlushQueue> m_recordFlush;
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

// The last-write time an export gives each conversation's last page: now,
// in whole even seconds, which every file system keeps as they are (a
// FILETIME value). An update knows the page as its export left it by its
// size and this time (HtmlArchiveEntry::lastPageTime).
uint64_t HtmlArchivePageStamp();
// Gives an open file that last-write time.
bool StampHtmlArchiveFile(HANDLE file, uint64_t fileTime);

// The files of `folder` (ending in a separator), by case-folded name, from
// one listing (a look per file would search the folder each time).
std::unordered_map<std::wstring, HtmlArchiveFileState> ListHtmlArchiveFolder(const std::wstring& folder);

// 64-bit FNV-1a digest of a message's stored text: how the record knows a
// message it already took.
uint64_t HtmlMessageDigest(const char* text);
