#pragma once
// The archive's search index: script files of the export folder that the
// index page loads as <script src> (a page read from file:// may not fetch
// files), so the search works offline without a server.
//
//   search\index.js        tovelSearch.conversations([[key, pagePrefix, title, caption, [files]], ...])
//   search\<key>-<n>.js    tovelSearch.add(key, [[page, message, time, sender, text], ...])
//
// Everything in them is data: JavaScript string literals made by
// AppendJsString and numbers. A conversation's messages go into files of
// about kPartBytes, so memory stays bounded however long it is.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovel {

class C_HtmlSearchParts {
public:
    static constexpr size_t kPartBytes = 512u << 10;
    static constexpr size_t kMaxTextBytes = 16u << 10;  // of one message's text

    // `key`: a safe file stem unique in the archive ("0-42");
    // `write(name, data)` stores search\<name>.
    using Writer = std::function<void(const std::wstring& name, std::string data)>;
    C_HtmlSearchParts(std::string key, Writer write);

    void Add(int page, uint64_t message, std::string_view time, std::string_view sender, std::string_view text);
    // Writes what is left; the links of the files written ("search/0-42-1.js").
    std::vector<std::string> Finish();

private:
    void Flush();

    std::string m_key;
    Writer m_write;
    std::string m_data;
    std::vector<std::string> m_files;
};

struct HtmlSearchConversation {
    std::string key, pagePrefix;  // pagePrefix + page number + ".html": a page, relative to the index
    std::string title, caption;   // UTF-8
    std::vector<std::string> files;
};

// The text of search\index.js.
std::string HtmlSearchList(const std::vector<HtmlSearchConversation>& conversations);

}  // namespace tovel
