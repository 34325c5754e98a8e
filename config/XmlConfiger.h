#pragma once
// XML configuration store: every XML file of the tool goes through it.
//
// Elements are addressed by a path of element names, cut at "\" (or "/" when
// the rest has no "\"): "YvoApp\Engine", "Tovel/History/Item[2]", and
// "/Setting/Basic" (a leading separator skips the test of the root's name).
// A segment may carry a 0-based index in square brackets.
//
// A store may pair a read-only main file with a redirect file that receives
// every write. Files may be packed (a zip archive holding the XML file); the
// loader unpacks them transparently. Saves go to a temporary file beside the
// target and replace it atomically, so a failed save leaves the old file.
//
// Not thread-safe: one thread uses a store at a time.
#include <map>
#include <memory>
#include <string>

#include "base/YvoUnknown.h"

class TiXmlDocument;
class TiXmlElement;

// Result codes of the Open operations.
constexpr YVORESULT YVO_E_CONFIG_NOT_EXIST = static_cast<YVORESULT>(0xE0010002);
constexpr YVORESULT YVO_E_CONFIG_UNREADABLE = static_cast<YVORESULT>(0xE0010003);
constexpr YVORESULT YVO_E_CONFIG_NOT_LANGROOT = static_cast<YVORESULT>(0xE0010004);
constexpr YVORESULT YVO_E_CONFIG_NO_LANGUAGE = static_cast<YVORESULT>(0xE0010005);

class C_XmlConfiger {
public:
    C_XmlConfiger();
    C_XmlConfiger(const C_XmlConfiger&) = delete;
    C_XmlConfiger& operator=(const C_XmlConfiger&) = delete;

    // Closes (which saves pending changes) and frees both documents.
    virtual ~C_XmlConfiger();

    // Opens `pctszPath`; with a redirect path, writes go to that file instead.
    // Tolerant: a missing or unparsable file opens empty (result 0).
    // Results: 0, YVO_E_INVALIDARG, YVO_E_CONFIG_NOT_EXIST, YVO_E_CONFIG_UNREADABLE.
    [[nodiscard]] virtual YVORESULT Open(const wchar_t* pctszPath, const wchar_t* pctszRedirect = nullptr,
                                         bool bTolerant = false);
    // Writes the current document (to pctszPath, or to the save path when null)
    // if it was modified. False when closed or when the write failed.
    virtual bool Save(const wchar_t* pctszPath = nullptr);
    // Saves pending changes, then empties the store. Always true.
    virtual bool Close();
    virtual bool IsOpen() const;
    virtual bool IsModified() const;
    virtual bool IsRedirected() const;
    // Returns the previous value.
    virtual bool SetModified(bool bModified);

    // Length of the value copied into pszBuffer; ~n (that is -(n+1)) when the
    // value of n characters does not fit (buffer untouched); when the attribute
    // is not found, the length of what the caller pre-filled; 0 on bad arguments.
    virtual int GetAttributeStr(const wchar_t* pctszPath, const wchar_t* pctszName, wchar_t* pszBuffer,
                                int nBufferChars, bool bPreferRedirect = true);
    virtual BOOL SetAttributeStr(const wchar_t* pctszPath, const wchar_t* pctszName, const wchar_t* pctszValue);
    // Value read with automatic base ("0x" hex, leading "0" octal, else decimal);
    // nDefault when missing; 0 on bad arguments or a closed store.
    virtual int GetAttributeInt(const wchar_t* pctszPath, const wchar_t* pctszName, int nDefault,
                                bool bPreferRedirect = true);
    virtual BOOL SetAttributeInt(const wchar_t* pctszPath, const wchar_t* pctszName, int nValue);
    // Removes the element with all its content (does not mark the store modified).
    virtual BOOL RemoveElement(const wchar_t* pctszPath);
    // Text of the element's first child when that is a text node; same length
    // rules as GetAttributeStr.
    virtual int GetText(const wchar_t* pctszPath, wchar_t* pszBuffer, int nBufferChars, bool bPreferRedirect = true);
    // Sets the element's text, written as a CDATA section.
    virtual BOOL SetText(const wchar_t* pctszPath, const wchar_t* pctszText);

    // The element at the path in the current document (the redirect document
    // while redirecting), created with its missing parents when bCreate is set.
    // Null when not found, when the store is closed or the path is bad.
    TiXmlElement* FindElement(const wchar_t* pctszPath, bool bCreate);

    // Packed files are unpacked on open unless this is switched off (used while
    // reading the archive password itself, which must not need the archive).
    void SetPackedAllowed(bool bAllowed) { m_bPackedAllowed = bAllowed; }

protected:
    // Loads one file into `document`, unpacking a packed file; false on failure.
    bool LoadXmlFile(const std::wstring& path, TiXmlDocument& document, int depth = 0);
    TiXmlDocument& MainDocument() { return *m_pMainDoc; }
    void MarkOpened(const std::wstring& path);

private:
    TiXmlElement* _GetElementByPath(TiXmlDocument& document, const wchar_t* pctszPath, bool bCreate);
    TiXmlElement* FindForRead(const wchar_t* pctszPath, bool bPreferRedirect, const char* name, const char** ppValue);
    TiXmlDocument& CurrentDocument();
    bool WriteDocument(TiXmlDocument& document, const std::wstring& path);

    bool m_bModified = false;
    bool m_bOpened = false;
    bool m_bRedirecting = false;
    bool m_bPackedAllowed = true;
    // The file at the save path could not be parsed: it is kept aside before
    // the first save replaces it.
    bool m_bKeepDamaged = false;
    std::wstring m_strSavePath;
    std::unique_ptr<TiXmlDocument> m_pMainDoc;
    std::unique_ptr<TiXmlDocument> m_pRedirectDoc;
};

// A language table of numbered texts: "LangRoot" holds "Language" elements
// with a "Name"; each holds elements with "Id" and "Value".
class C_XmlLang : public C_XmlConfiger {
public:
    ~C_XmlLang() override;
    // Results: 0, YVO_E_INVALIDARG, YVO_E_CONFIG_NOT_EXIST, YVO_E_CONFIG_UNREADABLE,
    // YVO_E_CONFIG_NOT_LANGROOT, YVO_E_CONFIG_NO_LANGUAGE.
    [[nodiscard]] YVORESULT Open(const wchar_t* pctszPath, const wchar_t* pctszLanguage);
    using C_XmlConfiger::Open;

    // The text of a message id, or null.
    const wchar_t* GetLangText(unsigned long id) const;
    const std::map<unsigned long, std::wstring>& Table() const { return m_table; }

private:
    std::map<unsigned long, std::wstring> m_table;
};

// Unpacks a zip archive into a folder with the archive password of the
// settings. 1 on success, 0 on failure (logged).
int YvoUnzip(const wchar_t* pszZipFile, const wchar_t* pszUnzipFile);

// The process-wide error-language table, reloaded on every call; null (and a
// log line) when no language is given or the file cannot be loaded.
C_XmlLang* YvoGetErrorLang(const wchar_t* pctszLanguage);
