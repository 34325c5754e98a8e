#pragma once
// The archive's search index: script files of the export folder that the
// index page's script loads as <script src> (a page read from file:// may not
// fetch files), so the search works offline without a server.
//
//   search\index.js    tovelSearch.conversations([[key, pagePrefix, title, caption], ...], [files], unindexed)
//   search\<n>.js      tovelSearch.add(key, [[page, message, time, sender, text], ...]); ...
//
// Everything in them is data: JavaScript string literals made by
// AppendJsString and numbers. Messages of every conversation, in the order
// they are added, fill files of about kPartBytes (few files: creating a file
// is slow), so memory stays bounded however large the archive is.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

class C_HtmlSearchParts {
public:
    static constexpr size_t kPartBytes = 1u << 20;
    static constexpr size_t kMaxTextBytes = 16u << 10;  // of one message's text

    // `write(name, data)` stores search\<name>; the files are numbered from
    // `firstNumber` on (an update adds files beside the archive's).
    using Writer = std::function<void(const std::wstring& name, std::string data)>;
    explicit C_HtmlSearchParts(Writer write, uint64_t firstNumber = 1);

    // A message of the conversation `key` (a safe file stem unique in the archive, "0-42").
    void Add(std::string_view key, int page, uint64_t message, std::string_view time, std::string_view sender,
             std::string_view text);
    // Writes what is left; the names of the files written ("1.js").
    std::vector<std::wstring> Finish();

private:
    void EndCall();
    void Flush();

    Writer m_write;
    std::string m_data, m_key;
    uint64_t m_next;
    std::vector<std::wstring> m_files;
};

struct HtmlSearchConversation {
    std::string key, pagePrefix;  // pagePrefix + page number + ".html": a page, relative to the index
    std::string title, caption;   // UTF-8
};

// The text of search\index.js; `files` are links relative to the index
// ("search/1.js"); `unindexed` messages of the pages are in none of them (an
// archive written before the search), which the search then says.
std::string HtmlSearchList(const std::vector<HtmlSearchConversation>& conversations,
                           const std::vector<std::string>& files, uint64_t unindexed = 0);

}  // namespace tovel
