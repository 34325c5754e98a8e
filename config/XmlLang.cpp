/*
 * Loads one language section of a language file into an id-to-text map and serves lookups from it.
 * Open parses the file through the base class loader, unpacking included, checks the root, and
 * finds the child whose Name attribute equals the requested language. It then copies each
 * grandchild's Id and Value into m_table, and GetLangText only reads that map. YvoGetErrorLang
 * keeps one process-wide instance and reopens it on every call.
 */
#include <windows.h>

#include <cstring>
#include <memory>

#include <tinyxml.h>

#include "config/XmlConfiger.h"
#include "base/Convert.h"
#include "base/Log.h"
#include "base/PathTokens.h"

C_XmlLang::~C_XmlLang() { m_table.clear(); }

YVORESULT C_XmlLang::Open(const wchar_t* pctszPath, const wchar_t* pctszLanguage) {
    Close();
    if (!pctszPath || !*pctszPath) {
        YVO_LOG_AT("C_XmlLang::Open", L"Invalid config file");
        return YVO_E_INVALIDARG;
    }
    const std::wstring path(pctszPath);
    // Unlike the base Open there is no tolerant mode: a missing path or a directory fails before
    // any load.
    const DWORD attributes = GetFileAttributesW(pctszPath);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        YVO_LOG_AT("C_XmlLang::Open", L"Config file '%s' not exist", pctszPath);
        return YVO_E_CONFIG_NOT_EXIST;
    }
    TiXmlDocument& document = MainDocument();
    if (!LoadXmlFile(path, document)) {
        std::wstring description;
        YvoUTF8toWByte(document.ErrorDesc(), description);
        YVO_LOG_AT("C_XmlLang::Open", L"Open config file '%s' failed! Err:%d (L%d, R%d) %s", pctszPath,
                   document.ErrorId(), document.ErrorRow(), document.ErrorCol(), description.c_str());
        return YVO_E_CONFIG_UNREADABLE;
    }
    MarkOpened(path);
    YVO_LOG_AT("C_XmlLang::Open", L"Open config file '%s' succeeded!", pctszPath);

    TiXmlElement* root = document.RootElement();
    // The root name is compared without regard to case, while the language below must match Name
    // exactly.
    if (!root || _strnicmp(root->Value(), "LangRoot", 64) != 0) return YVO_E_CONFIG_NOT_LANGROOT;

    std::string language;
    if (pctszLanguage) YvoWByte2UTF8(pctszLanguage, language);
    // The matching element itself is used: every child counts for the
    // position, so going back through a "Language[n]" path could land on
    // another element when the root holds children of other names.
    TiXmlElement* chosen = nullptr;
    for (TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const char* name = child->Attribute("Name");
        if (name && language == name) {
            chosen = child;
            break;
        }
    }
    if (!chosen) return YVO_E_CONFIG_NO_LANGUAGE;

    // The table is cleared only after a language was found, so an earlier table survives an Open
    // that fails before this point.
    m_table.clear();
    for (TiXmlElement* item = chosen->FirstChildElement(); item; item = item->NextSiblingElement()) {
        const char* id = item->Attribute("Id");
        const char* value = item->Attribute("Value");
        // Children lacking Id or Value are skipped, as are ids whose number comes out as 0 below.
        if (!id || !value) continue;
        std::wstring idText, text;
        YvoUTF8toWByte(id, idText);
        YvoUTF8toWByte(value, text);
        const unsigned long number = ParseNumberText(idText.c_str());
        if (number != 0) m_table.emplace(number, text);  // the first text of an id wins
    }
    return YVO_OK;
}

const wchar_t* C_XmlLang::GetLangText(unsigned long id) const {
    auto found = m_table.find(id);
    return found == m_table.end() ? nullptr : found->second.c_str();
}

C_XmlLang* YvoGetErrorLang(const wchar_t* pctszLanguage) {
    static std::unique_ptr<C_XmlLang> s_pErrorLang;
    static bool s_bLoaded = false;
    if (!s_pErrorLang) s_pErrorLang.reset(new C_XmlLang);
    // The one instance is closed and reopened on each call, so a pointer returned earlier is the
    // same object and shows the newest load; after a failed call its store is closed.
    if (s_bLoaded) {
        s_pErrorLang->Close();
        s_bLoaded = false;
    }
    // The name becomes part of a file name: one that could leave the
    // Languages folder is not used.
    const bool usable =
        pctszLanguage && *pctszLanguage && !wcspbrk(pctszLanguage, L"\\/:*?\"<>|") && !wcsstr(pctszLanguage, L"..");
    if (usable) {
        // Example: "en" gives "$(Exe)Languages\Errors.en.config" before the token is replaced; a
        // failed replacement also ends in null.
        std::wstring path = std::wstring(L"$(Exe)Languages\\Errors.") + pctszLanguage + L".config";
        if (YvoReplaceToken(path) && s_pErrorLang->Open(path.c_str(), pctszLanguage) >= 0) {
            s_bLoaded = true;
            return s_pErrorLang.get();
        }
    }
    YVO_LOG_AT("YvoGetErrorLang", L"The error language of [%s] not been loaded!", pctszLanguage ? pctszLanguage : L"");
    return nullptr;
}
