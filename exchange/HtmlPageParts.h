#pragma once
// The fixed parts of the web page archive's pages: the stylesheet, the one
// script (the index's filter and message search, the page list's date jump),
// the page head with its Content-Security-Policy, and the line that names the
// export on every page.
#include <cstdint>
#include <string>

namespace tovel {

// style.css of the export folder, and the script the index and the page
// lists carry inline.
extern const char kHtmlArchiveStyleSheet[];
extern const char kHtmlArchiveScript[];

struct HtmlPageHeadOptions {
    std::string title;        // UTF-8, escaped here
    int up = 0;               // folders between the page and the export folder (0 or 1)
    bool script = false;      // the page runs kHtmlArchiveScript (HtmlPageScript at the end of its body)
    bool localFiles = false;  // pictures may come from file: (link mode)
};

// "<!DOCTYPE html>" up to and including "<body>": the policy allows nothing
// from outside the archive, styles only from style.css, and no script but the
// one named by its hash and the files that script itself loads ('strict-dynamic':
// under file:// 'self' would match every local file); message pages run none.
std::string HtmlPageHead(const HtmlPageHeadOptions& options);

// The inline script element of a page whose head allowed it.
std::string HtmlPageScript();

// The line every page carries: when the archive was written (local time and
// the time zone its times are shown in), for which account and by which
// version of the tool. `account` is UTF-8. With `pageUpdate`, the same for
// the end of a page an update added messages to (its beginning, and the
// line there, stay as the export that began the page wrote them).
std::string HtmlExportLine(const std::string& account, bool pageUpdate = false);

// "2024-05-01 09:30" and "UTC+08:00" of the moment now, local time.
std::string HtmlLocalNow();
std::string HtmlTimeZoneText();

}  // namespace tovel
