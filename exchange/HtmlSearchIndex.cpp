/*
 * Collects one search row per message into JavaScript files. Each file is a run of tovelSearch.add
 * calls, one per consecutive conversation key, holding rows of page, message, time, sender and
 * text. Once a file reaches kPartBytes, Flush closes the open call, names the file from a running
 * number and hands it to the writer. After all Add calls, Finish writes the rest and returns the
 * names. HtmlSearchList then writes the list file: conversation rows, those names and the
 * unindexed count.
 */
#include "exchange/HtmlSearchIndex.h"

#include "base/Convert.h"
#include "exchange/HtmlText.h"

namespace tovel {

namespace {

// A UTF-8 byte-order mark: a script file loaded without a charset is then
// read as UTF-8 by every engine, whatever the page says.
const char kBom[] = "\xEF\xBB\xBF";

}  // namespace

C_HtmlSearchParts::C_HtmlSearchParts(Writer write, uint64_t firstNumber)
    : m_write(std::move(write)), m_next(firstNumber) {}

void C_HtmlSearchParts::Add(std::string_view key, int page, uint64_t message, std::string_view time,
                            std::string_view sender, std::string_view text) {
    // Each file opens with the mark before its first row.
    if (m_data.empty()) {
        m_data.reserve(kPartBytes + kMaxTextBytes * 2);
        m_data = kBom;
    }
    // A key that returns after another key opens a second call. The page script accepts this,
    // since it pushes every call.
    if (m_key.empty() || key != m_key) {
        EndCall();
        m_key.assign(key);
        m_data += "tovelSearch.add(";
        AppendJsString(m_data, m_key);
        m_data += ",[\n";
    } else {
        m_data += ",\n";
    }
    m_data += '[' + std::to_string(page) + ',' + std::to_string(message) + ',';
    AppendJsString(m_data, time);
    m_data += ',';
    AppendJsString(m_data, sender, 256);
    m_data += ',';
    AppendJsString(m_data, text, kMaxTextBytes);
    m_data += ']';
    // The size is tested after a row, so a file may pass kPartBytes by one row.
    if (m_data.size() >= kPartBytes) Flush();
}

void C_HtmlSearchParts::EndCall() {
    if (!m_key.empty()) m_data += "\n]);\n";
    m_key.clear();
}

void C_HtmlSearchParts::Flush() {
    if (m_data.empty()) return;
    EndCall();
    // Names run on from firstNumber: starting at 7, the files are 7.js, 8.js and so on.
    const std::wstring name = std::to_wstring(m_next++) + L".js";
    m_files.push_back(name);
    m_write(name, std::move(m_data));
    m_data.clear();
}

std::vector<std::wstring> C_HtmlSearchParts::Finish() {
    Flush();
    return std::move(m_files);
}

std::string HtmlSearchList(const std::vector<HtmlSearchConversation>& conversations,
                           const std::vector<std::string>& files, uint64_t unindexed) {
    std::string out = kBom;
    out += "tovelSearch.conversations([\n";
    for (size_t i = 0; i < conversations.size(); ++i) {
        const HtmlSearchConversation& c = conversations[i];
        if (i) out += ",\n";
        out += '[';
        AppendJsString(out, c.key);
        out += ',';
        AppendJsString(out, c.pagePrefix);
        out += ',';
        AppendJsString(out, c.title);
        out += ',';
        AppendJsString(out, c.caption);
        out += ']';
    }
    out += "\n],[";
    for (size_t f = 0; f < files.size(); ++f) {
        if (f) out += ',';
        AppendJsString(out, files[f]);
    }
    // The unindexed count is the call's third argument.
    out += "]," + std::to_string(unindexed) + ");\n";
    return out;
}

}  // namespace tovel
