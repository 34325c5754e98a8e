/*
 * Loads XML configuration files into TinyXML documents, addresses their elements by separator
 * paths and writes them back. Open loads the main file, and optionally a redirect file, through
 * LoadXmlFile, which tries unzipping when a file does not parse. The flags m_bOpened,
 * m_bRedirecting, m_bModified and m_bKeepDamaged are set there and steer every later call. Reads
 * go through FindForRead, which may look in the redirect document before the main one. Writes go
 * through FindElement into the current document and set m_bModified, and Save and Close then hand
 * that document to WriteDocument, which writes a temporary file and moves it over the target.
 */
#include "config/XmlConfiger.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <tinyxml.h>

#include "base/FileSystem.h"
#include "config/XmlNames.h"
#include "base/Convert.h"
#include "base/Handles.h"
#include "base/Log.h"
#include "base/PathTokens.h"

namespace {

// Configuration files are small; anything bigger is not one of ours and is not
// read into memory.
constexpr long long kMaxConfigFileBytes = 16LL * 1024 * 1024;
// A packed file holding another packed file is refused: unpacking never nests.
constexpr int kMaxPackedDepth = 1;

// Both converters return an empty string for a null pointer instead of calling the conversion.
std::wstring Wide(const char* utf8) {
    std::wstring wide;
    if (utf8) YvoUTF8toWByte(utf8, wide);
    return wide;
}

std::string Utf8(const wchar_t* wide) {
    std::string utf8;
    if (wide) YvoWByte2UTF8(wide, utf8);
    return utf8;
}

// The caller's format must take the label, a line number, the path and then the document's error
// id, row, column and description, in that order.
void LogOpenFailure(const char* label, const wchar_t* format, const std::wstring& path, const TiXmlDocument& document) {
    tovel::WriteLogLine(tovel::FormatLogLine(format, label, __LINE__, path.c_str(), document.ErrorId(),
                                             document.ErrorRow(), document.ErrorCol(),
                                             Wide(document.ErrorDesc()).c_str()));
}

// Copies a found value the way every string read of the store does.
int CopyValue(const std::wstring& value, wchar_t* pszBuffer, int nBufferChars) {
    // The buffer needs room for the value plus its terminator; otherwise the result is ~n, which
    // is negative even for an empty value. Example: "abc" (n = 3) into 3 chars returns ~3 = -4 and
    // leaves the buffer alone, while into 4 chars it copies and returns 3.
    const int n = static_cast<int>(value.size());
    if (!pszBuffer || nBufferChars < n + 1) return ~n;
    wmemcpy(pszBuffer, value.c_str(), value.size());
    pszBuffer[n] = L'\0';
    return n;
}

int PrefilledLength(const wchar_t* pszBuffer, int nBufferChars) {
    // wcsnlen stops at nBufferChars, so a pre-filled buffer with no terminator reports its full
    // size rather than being read past its end.
    if (!pszBuffer || nBufferChars <= 0) return 0;
    return static_cast<int>(wcsnlen(pszBuffer, static_cast<size_t>(nBufferChars)));
}

// A text node of the element, when its first child is one.
TiXmlText* FirstText(TiXmlElement* element) {
    // Only the first child is looked at, so an element whose text follows a comment or a child
    // element reports no text.
    TiXmlNode* child = element ? element->FirstChild() : nullptr;
    return child ? child->ToText() : nullptr;
}

}  // namespace

// Both documents exist for the store's whole life, so CurrentDocument and the readers dereference
// them without checks even when no redirect file is used.
C_XmlConfiger::C_XmlConfiger() : m_pMainDoc(new TiXmlDocument), m_pRedirectDoc(new TiXmlDocument) {}

// Close saves a pending change, so a store destroyed while modified still writes its file.
C_XmlConfiger::~C_XmlConfiger() { Close(); }

bool C_XmlConfiger::LoadXmlFile(const std::wstring& path, TiXmlDocument& document, int depth) {
    // The document is emptied first, so a failed load leaves no content from an earlier file.
    document.Clear();
    document.ClearError();
    tovel::UniqueStdioFile file(_wfopen(path.c_str(), L"rb"));
    if (!file) return false;
    const long long size = _filelengthi64(_fileno(file.Get()));
    // The size is checked before parsing, so an oversized file is never read into memory.
    if (size > kMaxConfigFileBytes) {
        YVO_LOG_AT("C_XmlConfiger::LoadXmlFile", L"Config file '%s' is too large (%I64d bytes)", path.c_str(), size);
        return false;
    }
    const bool parsed = document.LoadFile(file.Get(), TIXML_ENCODING_UTF8);
    file.Reset();
    // The document's value holds the file path; error logs, such as the root-name check in
    // _GetElementByPath, print it to name the file.
    document.SetValue(Utf8(path.c_str()));
    if (parsed) return true;
    // Only a file that failed to parse gets the unzip attempt, and only at depth 0: the recursive
    // load below runs at depth 1, so an archive inside an archive is not unpacked.
    if (!m_bPackedAllowed || depth >= kMaxPackedDepth) return false;

    // Not XML: it may be a zip archive holding the file under its own name.
    std::wstring unpackFolder = tovel::GetPath(L"Yvo_Data");
    if (unpackFolder.empty()) return false;
    unpackFolder += L"Logs";
    std::wstring folder, fileName;
    tovel::SplitPath(path, folder, fileName);
    // The archive must hold an entry with the same file name as the packed file; that entry, once
    // unpacked, is what gets parsed.
    std::wstring unpacked = unpackFolder + L"\\" + fileName;
    // Unpacking a file that already lies in the unpack folder would overwrite
    // it and then delete it.
    if (_wcsicmp(unpacked.c_str(), path.c_str()) == 0) return false;
    if (!YvoUnzip(path.c_str(), unpackFolder.c_str())) return false;
    const bool loaded = LoadXmlFile(unpacked, document, depth + 1);
    // The unpacked copy is deleted whether or not it parsed, and the document value is set back to
    // the packed file's path, not the unpacked one.
    DeleteFileW(unpacked.c_str());
    document.SetValue(Utf8(path.c_str()));
    return loaded;
}

void C_XmlConfiger::MarkOpened(const std::wstring& path) {
    m_bOpened = true;
    m_strSavePath = path;
}

YVORESULT C_XmlConfiger::Open(const wchar_t* pctszPath, const wchar_t* pctszRedirect, bool bTolerant) {
    // Close first saves and drops whatever an earlier Open loaded, so one store can be reopened on
    // another file.
    Close();
    if (!pctszPath || !*pctszPath) {
        YVO_LOG_AT("C_XmlConfiger::Open", L"Invalid config file");
        return YVO_E_INVALIDARG;
    }
    const std::wstring path(pctszPath);
    const bool exists = tovel::FileExists(path);
    if (!bTolerant && !exists) {
        YVO_LOG_AT("C_XmlConfiger::Open", L"Config file '%s' not exist", path.c_str());
        return YVO_E_CONFIG_NOT_EXIST;
    }
    // In tolerant mode a load failure still opens the store with an empty document. damaged is set
    // only when the file exists, so a missing file is simply created on save, while an unparsable
    // one is first kept aside.
    bool damaged = false;
    if (!LoadXmlFile(path, *m_pMainDoc)) {
        LogOpenFailure("C_XmlConfiger::Open", L"[%S L%06d] Open config file '%s' failed! Err:%d (L%d, R%d) %s", path,
                       *m_pMainDoc);
        if (!bTolerant) return YVO_E_CONFIG_UNREADABLE;
        damaged = exists;
    }
    // The store opens with the main path as its save path; a redirect below replaces it.
    MarkOpened(path);
    m_bKeepDamaged = damaged;
    YVO_LOG_AT("C_XmlConfiger::Open", L"Open config file '%s' succeeded!", path.c_str());

    // With a redirect, saves go to that path and the main file is never written, so its damaged
    // flag is dropped. A missing redirect file starts as an empty document named after the
    // redirect path.
    if (pctszRedirect && *pctszRedirect) {
        const std::wstring redirect(pctszRedirect);
        m_strSavePath = redirect;
        m_bKeepDamaged = false;
        m_pRedirectDoc->Clear();
        m_pRedirectDoc->ClearError();
        m_pRedirectDoc->SetValue(Utf8(pctszRedirect));
        if (tovel::FileExists(redirect)) {
            if (LoadXmlFile(redirect, *m_pRedirectDoc)) {
                YVO_LOG_AT("C_XmlConfiger::Open", L"Open redirect config file '%s' succeeded!", redirect.c_str());
            } else {
                LogOpenFailure("C_XmlConfiger::Open",
                               L"[%S L%06d] Open redirect config file '%s' failed! Err:%d (L%d, R%d) %s", redirect,
                               *m_pRedirectDoc);
                // An unparsable redirect file is copied aside as ".bad" by the first save that
                // replaces it.
                m_bKeepDamaged = true;
            }
        }
        // From here CurrentDocument returns the redirect document, so FindElement and every setter
        // work on it and Save writes it.
        m_bRedirecting = true;
    }
    return YVO_OK;
}

bool C_XmlConfiger::WriteDocument(TiXmlDocument& document, const std::wstring& path) {
    // The new content goes to a temporary file beside the target, which then
    // replaces the target in one step: a failed or interrupted save leaves the
    // previous file as it was.
    const std::wstring temp = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    tovel::UniqueStdioFile file(_wfopen(temp.c_str(), L"w"));  // text mode: line ends become CR LF
    if (!file) {
        YVO_LOG_AT("C_XmlConfiger::Save", L"Cannot write config file '%s', error:0x%08X", temp.c_str(),
                   static_cast<unsigned>(GetLastError()));
        return false;
    }
    bool written = document.SaveFile(file.Get());
    // written collects every step: the TinyXML save, the flush of the stdio buffer, the stream
    // error state, the flush to disk and the close. Any failure removes the temporary file and
    // leaves the target untouched.
    written = fflush(file.Get()) == 0 && !ferror(file.Get()) && written;
    if (written) written = FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.Get())))) != FALSE;
    written = fclose(file.Release()) == 0 && written;  // a failed close loses what was written
    if (!written) {
        YVO_LOG_AT("C_XmlConfiger::Save", L"Write config file '%s' failed", temp.c_str());
        DeleteFileW(temp.c_str());
        return false;
    }
    // Only a save to the store's own save path copies the damaged file; a Save to another path
    // leaves it. The flag is cleared even when the copy fails, so the copy is tried only once.
    if (m_bKeepDamaged && path == m_strSavePath) {
        // The unreadable file is kept aside rather than lost.
        const std::wstring kept = path + L".bad";
        if (CopyFileW(path.c_str(), kept.c_str(), FALSE))
            YVO_LOG_AT("C_XmlConfiger::Save", L"Unreadable config file kept as '%s'", kept.c_str());
        m_bKeepDamaged = false;
    }
    // A reader (a scanner, the user's editor, another copy of the tool) may hold
    // the file open for a moment; retry the replace briefly before giving up.
    BOOL replaced = FALSE;
    // There are at most 40 tries 50 ms apart, about 2 seconds in all. Only sharing, access and
    // lock errors are retried; any other error stops at once.
    for (int attempt = 0; attempt < 40; ++attempt) {
        replaced = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (replaced) break;
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED && error != ERROR_LOCK_VIOLATION) break;
        Sleep(50);
    }
    if (!replaced) {
        YVO_LOG_AT("C_XmlConfiger::Save", L"Replace config file '%s' failed, error:0x%08X", path.c_str(),
                   static_cast<unsigned>(GetLastError()));
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

bool C_XmlConfiger::Save(const wchar_t* pctszPath) {
    if (!m_bOpened) return false;
    if (!m_bModified) return true;
    // Cleared first: a write that fails is not repeated by a later Close.
    m_bModified = false;
    // A path given here redirects only this one save; m_strSavePath stays as Open set it.
    const std::wstring path = (pctszPath && *pctszPath) ? std::wstring(pctszPath) : m_strSavePath;
    return WriteDocument(CurrentDocument(), path);
}

bool C_XmlConfiger::Close() {
    // The result of Save is ignored: Close empties the store even when the write failed.
    Save();
    m_pMainDoc->Clear();
    m_pMainDoc->ClearError();
    m_pRedirectDoc->Clear();
    m_pRedirectDoc->ClearError();
    m_bOpened = false;
    m_bRedirecting = false;
    m_bModified = false;
    m_bKeepDamaged = false;
    return true;
}

bool C_XmlConfiger::IsOpen() const { return m_bOpened; }

bool C_XmlConfiger::IsModified() const { return m_bModified; }

bool C_XmlConfiger::IsRedirected() const { return m_bRedirecting; }

bool C_XmlConfiger::SetModified(bool bModified) {
    const bool previous = m_bModified;
    m_bModified = bModified;
    return previous;
}

// This is the document that all writes and FindElement use; reads may also fall back to the main
// document through FindForRead.
TiXmlDocument& C_XmlConfiger::CurrentDocument() { return m_bRedirecting ? *m_pRedirectDoc : *m_pMainDoc; }

TiXmlElement* C_XmlConfiger::FindElement(const wchar_t* pctszPath, bool bCreate) {
    return _GetElementByPath(CurrentDocument(), pctszPath, bCreate);
}

TiXmlElement* C_XmlConfiger::_GetElementByPath(TiXmlDocument& document, const wchar_t* pctszPath, bool bCreate) {
    if (!m_bOpened) return nullptr;
    // A null or empty path addresses the root element, which is null in an empty document.
    if (!pctszPath || !*pctszPath) return document.RootElement();
    const std::string path = Utf8(pctszPath);

    // Cuts the next segment off `rest`: at the first "\" when the rest holds
    // one, else at the first "/". `more` tells whether a separator was found.
    size_t pos = 0;
    // Example: "Tovel/History/Item[2]" yields "Tovel", "History" and "Item[2]", and `more` turns
    // false with the last one. Because "\" is searched first, "A/B\C" is cut at the backslash into
    // "A/B" and "C".
    bool more = true;
    auto nextSegment = [&]() {
        size_t cut = path.find('\\', pos);
        if (cut == std::string::npos) cut = path.find('/', pos);
        std::string segment;
        if (cut == std::string::npos) {
            segment = path.substr(pos);
            pos = path.size();
            more = false;
        } else {
            segment = path.substr(pos, cut - pos);
            pos = cut + 1;
        }
        return segment;
    };
    auto createChild = [&](TiXmlNode* parent, const std::string& name) -> TiXmlElement* {
        // A segment that is no valid XML name ends the whole lookup with null, but elements
        // already created for earlier segments stay in the document.
        if (!tovel::IsXmlName(name)) {
            YVO_LOG_AT("C_XmlConfiger::_GetElementByPath", L"Invalid element name '%s'", Wide(name.c_str()).c_str());
            return nullptr;
        }
        // Each created element marks the store modified, so even a lookup with bCreate that ends
        // in null can leave a pending save.
        m_bModified = true;
        return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
    };

    const std::string first = nextSegment();
    TiXmlElement* current = document.RootElement();
    // An empty document gets its root from the first segment, but only when creating. A path with
    // a leading separator has an empty first segment and so creates nothing in an empty document.
    if (!current) {
        if (!bCreate || first.empty()) return nullptr;
        current = createChild(&document, first);
        if (!current) return nullptr;
    } else if (!first.empty() && first != current->ValueStr()) {
        YVO_LOG_AT("C_XmlConfiger::_GetElementByPath", L"ROOT element('%s' <> '%s') error of file '%s'",
                   Wide(current->Value()).c_str(), Wide(first.c_str()).c_str(), Wide(document.Value()).c_str());
        return nullptr;
    }

    while (more) {
        const std::string segment = nextSegment();
        // An empty segment, as from a doubled or trailing separator, fails the lookup.
        if (segment.empty()) return nullptr;
        if (segment.back() == ']') {
            const size_t open = segment.find('[');
            const std::string name =
                open == std::string::npos ? segment.substr(0, segment.size() - 1) : segment.substr(0, open);
            // The index is 0-based and counts only children with this name; a missing or negative
            // number becomes 0. A segment ending in "]" with no "[" uses the segment minus its
            // last character, with index 0. Example: "Item[2]" passes two Item children and picks
            // the third.
            long index = open == std::string::npos ? 0 : strtol(segment.c_str() + open + 1, nullptr, 10);
            if (index < 0) index = 0;
            long count = 0;
            TiXmlElement* match = nullptr;
            for (TiXmlElement* child = current->FirstChildElement(); child; child = child->NextSiblingElement()) {
                // An empty name, as in "[1]", counts child elements of any name, but such an
                // element is never created.
                if (!name.empty() && child->ValueStr() != name) continue;
                if (++count > index) {
                    match = child;
                    break;
                }
            }
            if (!match) {
                if (!bCreate || name.empty()) return nullptr;
                // Creating fills the gap. Example: with one Item present and index 2, count is 1
                // after the search, so two Items are appended and the last one is the third.
                while (count <= index) {
                    match = createChild(current, name);
                    if (!match) return nullptr;
                    ++count;
                }
            }
            current = match;
        } else {
            // A plain segment takes the first child of that name; later siblings of the same name
            // are reached only by index.
            TiXmlElement* match = current->FirstChildElement(segment);
            if (!match) {
                if (!bCreate) {
                    YVO_LOG_AT("C_XmlConfiger::_GetElementByPath", L"Not found element '%s'",
                               Wide(segment.c_str()).c_str());
                    return nullptr;
                }
                match = createChild(current, segment);
                if (!match) return nullptr;
            }
            current = match;
        }
    }
    return current;
}

// Finds the element (and, with a name, the attribute value) for a read: the
// redirect document first when asked and redirecting, then the main document.
TiXmlElement* C_XmlConfiger::FindForRead(const wchar_t* pctszPath, bool bPreferRedirect, const char* name,
                                         const char** ppValue) {
    // Slot 0 holds the redirect document only when redirecting and preferred, and slot 1 always
    // holds the main one, so a value missing from the redirect document is read from the main
    // file.
    TiXmlDocument* documents[2] = {nullptr, m_pMainDoc.get()};
    if (m_bRedirecting && bPreferRedirect) documents[0] = m_pRedirectDoc.get();
    for (TiXmlDocument* document : documents) {
        if (!document) continue;
        TiXmlElement* element = _GetElementByPath(*document, pctszPath, false);
        if (!element) continue;
        // A text read (no name) skips an element whose first child is not text and tries the next
        // document, which is why GetText can dereference FirstText's result.
        if (!name) {
            if (FirstText(element)) return element;
            continue;
        }
        if (const char* value = element->Attribute(name)) {
            *ppValue = value;
            return element;
        }
    }
    return nullptr;
}

int C_XmlConfiger::GetAttributeStr(const wchar_t* pctszPath, const wchar_t* pctszName, wchar_t* pszBuffer,
                                   int nBufferChars, bool bPreferRedirect) {
    if (!pctszPath || !pctszName || !m_bOpened) return 0;
    const std::string name = Utf8(pctszName);
    const char* value = nullptr;
    // On a miss the caller's pre-filled length is returned, so a buffer pre-filled with a default
    // reads as that default.
    if (!FindForRead(pctszPath, bPreferRedirect, name.c_str(), &value)) return PrefilledLength(pszBuffer, nBufferChars);
    return CopyValue(Wide(value), pszBuffer, nBufferChars);
}

int C_XmlConfiger::GetAttributeInt(const wchar_t* pctszPath, const wchar_t* pctszName, int nDefault,
                                   bool bPreferRedirect) {
    if (!pctszPath || !pctszName || !m_bOpened) return 0;
    const std::string name = Utf8(pctszName);
    const char* value = nullptr;
    if (!FindForRead(pctszPath, bPreferRedirect, name.c_str(), &value)) return nDefault;
    // strtoul with base 0 picks hex, octal or decimal from the prefix, and text that is no number
    // reads as 0 rather than nDefault.
    return static_cast<int>(strtoul(value, nullptr, 0));
}

int C_XmlConfiger::GetText(const wchar_t* pctszPath, wchar_t* pszBuffer, int nBufferChars, bool bPreferRedirect) {
    if (!pctszPath || !m_bOpened) return 0;
    TiXmlElement* element = FindForRead(pctszPath, bPreferRedirect, nullptr, nullptr);
    if (!element) return PrefilledLength(pszBuffer, nBufferChars);
    return CopyValue(Wide(FirstText(element)->Value()), pszBuffer, nBufferChars);
}

BOOL C_XmlConfiger::SetAttributeStr(const wchar_t* pctszPath, const wchar_t* pctszName, const wchar_t* pctszValue) {
    if (!pctszPath || !pctszName || !m_bOpened) return FALSE;
    const std::string name = Utf8(pctszName);
    if (!tovel::IsXmlName(name)) {
        // A name that is no XML name would make the whole file unreadable.
        YVO_LOG_AT("C_XmlConfiger::SetAttributeStr", L"Invalid attribute name '%s'", pctszName);
        return FALSE;
    }
    // Missing elements along the path are created, in the redirect document while redirecting.
    TiXmlElement* element = FindElement(pctszPath, true);
    if (!element) return FALSE;
    m_bModified = true;
    // This adds or replaces the attribute; the value is converted to UTF-8, and a null value
    // becomes empty.
    element->SetAttribute(name, Utf8(pctszValue));
    return TRUE;
}

BOOL C_XmlConfiger::SetAttributeInt(const wchar_t* pctszPath, const wchar_t* pctszName, int nValue) {
    return SetAttributeStr(pctszPath, pctszName, std::to_wstring(nValue).c_str());
}

BOOL C_XmlConfiger::SetText(const wchar_t* pctszPath, const wchar_t* pctszText) {
    if (!pctszPath || !m_bOpened) return FALSE;
    TiXmlElement* element = FindElement(pctszPath, true);
    if (!element) return FALSE;
    const std::string text = Utf8(pctszText);
    // An existing first text node is overwritten in place rather than a second one being added.
    TiXmlText* node = FirstText(element);
    if (node) {
        node->SetValue(text);
    } else {
        node = new TiXmlText(text);
        element->LinkEndChild(node);
    }
    // A CDATA section cannot hold its own end marker; such a text is written
    // escaped instead and reads back the same.
    node->SetCDATA(text.find("]]>") == std::string::npos);
    m_bModified = true;
    return TRUE;
}

BOOL C_XmlConfiger::RemoveElement(const wchar_t* pctszPath) {
    TiXmlElement* element = FindElement(pctszPath, false);
    if (!element) return FALSE;
    // The root's parent is the document itself, so the root element can be removed too.
    TiXmlNode* parent = element->Parent();
    return parent && parent->RemoveChild(element) ? TRUE : FALSE;
}
