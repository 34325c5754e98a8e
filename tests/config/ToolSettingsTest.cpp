/*
 * Tests the tool's settings file beside the executable: defaults when the file is missing, the
 * single stamp WriteToolSetting stores under Tovel/Login, values that fall back to defaults, and
 * writes that are refused without touching the file.
 */
#include <gtest/gtest.h>

#include <string>

#include <tinyxml.h>

#include "config/ToolSettings.h"
#include "config/XmlConfiger.h"
#include "tests/support/ConfigTestSupport.h"

using testsupport::Exists;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace {

// Every test starts without "$(Exe)Tovel.config" and puts the original back.
class ToolSettings : public ::testing::Test {
protected:
    std::wstring m_file = testsupport::ExeFolder() + L"Tovel.config";
    testsupport::FileRestorer m_restore{m_file};
};

TEST_F(ToolSettings, MissingFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(tovel::SettingsFilePath(), m_file);
    EXPECT_EQ(ReadToolSetting(tovel::kDefaultUsageUrl, L"usage_url"), tovel::kDefaultUsageUrl);
    EXPECT_EQ(tovel::GetLoginUrl().rfind(L"https://", 0), 0u);
    // The transfer URL must end in /transfer/, since the first occurrence sits ten characters
    // before the end.
    EXPECT_EQ(tovel::GetTransferUrl().find(L"/transfer/"), tovel::GetTransferUrl().size() - 10);
    EXPECT_EQ(tovel::GetDatabaseKey(), "KRVD@4719$HPQE#");
    EXPECT_EQ(tovel::GetArchivePassword(), "kq*wm@72!58$94");
    // Reading every setting with no file present creates none.
    EXPECT_FALSE(Exists(m_file));
}

TEST_F(ToolSettings, FirstWriteCreatesTheFileWithOneStamp) {
    // The first argument becomes the value of an attribute named after the second, under
    // Tovel/Login.
    ASSERT_TRUE(WriteToolSetting(L"1700000000", L"zhangsan"));
    C_XmlConfiger store;
    ASSERT_EQ(store.Open(m_file.c_str()), 0);
    TiXmlElement* root = store.FindElement(L"", false);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Value(), "Tovel");
    // Root and Login each hold exactly one child or attribute, so the write added nothing beyond
    // the stamp.
    EXPECT_EQ(root->FirstChild(), root->LastChild());
    TiXmlElement* login = root->FirstChildElement("Login");
    ASSERT_NE(login, nullptr);
    ASSERT_NE(login->FirstAttribute(), nullptr);
    EXPECT_EQ(login->FirstAttribute(), login->LastAttribute());
    EXPECT_STREQ(login->Attribute("zhangsan"), "1700000000");
    EXPECT_EQ(login->FirstChild(), nullptr);
    store.Close();
    EXPECT_EQ(ReadToolSetting(L"", L"zhangsan"), L"1700000000");
}

TEST_F(ToolSettings, EmptyOrOversizedValuesGiveDefaults) {
    const std::string longUrl = "https://" + std::string(1016, 'a');  // 1024 characters
    WriteBytes(m_file, "<Tovel><Login login_url=\"\" usage_url=\"" + longUrl +
                           "\" transfer_url=\"https://t.example/transfer/\"/>"
                           "<Security database_key=\"0123456789ABCDE\" archive_password=\"pw\"/></Tovel>");
    // An empty login URL and the 1024-character usage URL both fall back to their defaults, while
    // the other values are taken as written.
    EXPECT_EQ(tovel::GetLoginUrl(), tovel::kDefaultLoginUrl);
    EXPECT_EQ(tovel::GetUsageUrl(), tovel::kDefaultUsageUrl);
    EXPECT_EQ(tovel::GetTransferUrl(), L"https://t.example/transfer/");
    EXPECT_EQ(tovel::GetDatabaseKey(), "0123456789ABCDE");
    EXPECT_EQ(tovel::GetArchivePassword(), "pw");
}

TEST_F(ToolSettings, ForeignRootOrUnusableNameChangesNothing) {
    const std::string foreign = "<Other><Login a=\"1\"/></Other>";
    WriteBytes(m_file, foreign);
    // A file with another root is refused for writing and ignored for reading, and its bytes stay
    // the same.
    EXPECT_FALSE(WriteToolSetting(L"1", L"zhangsan"));
    EXPECT_EQ(ReadToolSetting(L"dflt", L"a"), L"dflt");
    EXPECT_EQ(ReadBytes(m_file), foreign);

    DeleteFileW(m_file.c_str());
    ASSERT_TRUE(WriteToolSetting(L"1", L"zhangsan"));
    const std::string before = ReadBytes(m_file);
    // A login name that is no XML name would leave a file nothing can read.
    EXPECT_FALSE(WriteToolSetting(L"2", L"zhang san@example.com"));
    // A null name is refused as well, and the file written just before keeps its bytes and its
    // stamp.
    EXPECT_FALSE(WriteToolSetting(L"2", nullptr));
    EXPECT_EQ(ReadBytes(m_file), before);
    EXPECT_EQ(ReadToolSetting(L"", L"zhangsan"), L"1");
}

}  // namespace
