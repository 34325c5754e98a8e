/*
 * Tests reading a configuration file packed in a zip archive, the refusals of the unzip helper,
 * and language tables. The PackedFile fixture points the data root into a temp folder and names
 * the place where an unpacked copy would land, so each test can check that none is left behind.
 * The language tests write one table with ids in several notations, duplicates and incomplete
 * items, then check which entries load and which codes Open returns.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <zip.h>
#include <iowin32.h>
#include <zlib.h>

#include <string>

#include "config/ToolSettings.h"
#include "config/XmlConfiger.h"
#include "base/Convert.h"
#include "tests/support/ConfigTestSupport.h"

using testsupport::Exists;
using testsupport::LogCapture;
using testsupport::TempFolder;
using testsupport::WriteBytes;

namespace {

// A zip archive holding one entry, encrypted when a password is given.
void WriteZip(const std::wstring& archive, const char* entry, const std::string& content, const char* password) {
    // Win32 file functions with wide names, so the archive path can be passed as a wide string.
    zlib_filefunc64_def files;
    fill_win32_filefunc64W(&files);
    zipFile zf = zipOpen2_64(archive.c_str(), 0, nullptr, &files);
    ASSERT_NE(zf, nullptr);
    zip_fileinfo info = {};
    // The CRC is computed before writing because an encrypted entry needs it up front; it is
    // passed even when no password is given.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    // Raw deflate at level 9; a null password leaves the entry unencrypted.
    ASSERT_EQ(zipOpenNewFileInZip3(zf, entry, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0, -MAX_WBITS, 8,
                                   Z_DEFAULT_STRATEGY, password, crc),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
    zipCloseFileInZip(zf);
    zipClose(zf, nullptr);
}

// The data root (and with it the unpack folder) inside a temp folder.
class PackedFile : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariableW(L"Yvo_Data", (m_dir.path + L"Yvo_Data").c_str());
        m_unpacked = m_dir.path + L"Yvo_Data\\Logs\\Packed.config";
    }
    void TearDown() override { SetEnvironmentVariableW(L"Yvo_Data", nullptr); }
    TempFolder m_dir;
    // Initialised from m_dir, which is declared first and so is already built.
    std::wstring m_file = m_dir / L"Packed.config";
    std::wstring m_unpacked;
};

TEST_F(PackedFile, LoadsLikeTheXmlItHolds) {
    WriteZip(m_file, "Packed.config", "<App><E a=\"packed\"/></App>", tovel::kDefaultArchivePassword);
    C_XmlConfiger store;
    LogCapture log;
    ASSERT_EQ(store.Open(m_file.c_str()), 0) << ::testing::PrintToString(log.Lines());
    wchar_t buffer[32] = {};
    // 6 is the length of packed, the value read out of the archive.
    EXPECT_EQ(store.GetAttributeStr(L"App/E", L"a", buffer, 32), 6);
    EXPECT_EQ(std::wstring(buffer), L"packed");
    EXPECT_FALSE(Exists(m_unpacked));
}

TEST_F(PackedFile, WrongPasswordOrNestedArchiveIsUnreadable) {
    WriteZip(m_file, "Packed.config", "<App/>", "not the password");
    C_XmlConfiger store;
    EXPECT_EQ(store.Open(m_file.c_str()), YVO_E_CONFIG_UNREADABLE);
    EXPECT_FALSE(Exists(m_unpacked));

    // An archive holding an archive of the same name is not unpacked for ever.
    const std::wstring inner = m_dir / L"inner.zip";
    WriteZip(inner, "Packed.config", "<App/>", nullptr);
    // The outer entry holds the inner archive's bytes under the same entry name, so unpacking
    // would yield yet another archive to unpack.
    WriteZip(m_file, "Packed.config", testsupport::ReadBytes(inner), nullptr);
    EXPECT_EQ(store.Open(m_file.c_str()), YVO_E_CONFIG_UNREADABLE);
    EXPECT_FALSE(Exists(m_unpacked));
}

TEST(YvoUnzip, RefusesMissingArgumentsWithTheirLogLines) {
    LogCapture log;
    // Each null argument returns 0 and logs a line naming the parameter.
    EXPECT_EQ(YvoUnzip(nullptr, L"C:\\x"), 0);
    EXPECT_EQ(YvoUnzip(L"C:\\x.zip", nullptr), 0);
    EXPECT_TRUE(log.Has(L"Parameter pszZipFile is NULL\n"));
    EXPECT_TRUE(log.Has(L"Parameter pszUnzipFile is NULL\n"));
    EXPECT_EQ(YvoUnzip(L"C:\\no such archive.zip", L"C:\\out"), 0);
    EXPECT_TRUE(log.Has(L"Unzip [C:\\no such archive.zip ==> C:\\out] Failed!"));
}

// Only three zh_CN items load: 0x10 and #ff as hexadecimal, and 12abc by its leading digits as 12;
// id 0, the repeated 0x10, the item without a value and the one without an id are dropped.
const char kLangFile[] =
    "<langroot>"
    "<Note/>"
    "<Language Name=\"en\"><Item Id=\"1\" Value=\"english\"/></Language>"
    "<Language Name=\"zh_CN\">"
    "<Item Id=\"0x10\" Value=\"十六\"/><Item Id=\"#ff\" Value=\"ff\"/><Item Id=\"12abc\" Value=\"twelve\"/>"
    "<Item Id=\"0\" Value=\"zero\"/><Item Id=\"0x10\" Value=\"again\"/><Item Id=\"7\"/><Item Value=\"no id\"/>"
    "</Language>"
    "</langroot>";

TEST(XmlLang, LoadsTheNamedLanguage) {
    TempFolder dir;
    const std::wstring file = dir / L"Errors.zh_CN.config";
    WriteBytes(file, kLangFile);
    C_XmlLang lang;
    ASSERT_EQ(lang.Open(file.c_str(), L"zh_CN"), 0);
    EXPECT_EQ(lang.Table().size(), 3u);
    // The first item with an id wins, so the later 0x10 entry does not replace it.
    EXPECT_STREQ(lang.GetLangText(16), L"十六");
    EXPECT_STREQ(lang.GetLangText(255), L"ff");
    EXPECT_STREQ(lang.GetLangText(12), L"twelve");
    // Id 1 exists only under en, which is not loaded.
    EXPECT_EQ(lang.GetLangText(1), nullptr);

    // Language names match case-sensitively.
    EXPECT_EQ(lang.Open(file.c_str(), L"ZH_CN"), YVO_E_CONFIG_NO_LANGUAGE);
    WriteBytes(file, "<Strings><Language Name=\"zh_CN\"/></Strings>");
    // The root must be langroot, as in the table above; another root name gives its own code.
    EXPECT_EQ(lang.Open(file.c_str(), L"zh_CN"), YVO_E_CONFIG_NOT_LANGROOT);
    EXPECT_EQ(lang.Open((dir / L"none.config").c_str(), L"zh_CN"), YVO_E_CONFIG_NOT_EXIST);
}

TEST(XmlLang, ErrorLanguageComesFromTheLanguagesFolder) {
    // The folder beside the executable is created only if missing, and removed at the end only in
    // that case.
    const std::wstring folder = testsupport::ExeFolder() + L"Languages";
    const bool created = CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
    {
        const std::wstring file = folder + L"\\Errors.zh_CN.config";
        testsupport::FileRestorer restore(file);
        WriteBytes(file, kLangFile);

        C_XmlLang* lang = YvoGetErrorLang(L"zh_CN");
        ASSERT_NE(lang, nullptr);
        EXPECT_STREQ(lang->GetLangText(255), L"ff");

        LogCapture log;
        EXPECT_EQ(YvoGetErrorLang(nullptr), nullptr);
        EXPECT_TRUE(log.Has(L"The error language of [] not been loaded!"));
        // A name that climbs out of the Languages folder is refused, as is a language without a
        // file.
        EXPECT_EQ(YvoGetErrorLang(L"..\\Languages\\Errors.zh_CN"), nullptr);
        EXPECT_EQ(YvoGetErrorLang(L"en_US"), nullptr);
    }
    if (created) RemoveDirectoryW(folder.c_str());
}

}  // namespace
