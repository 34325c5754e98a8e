// Unzip with archives from outside: passwords, hostile entry names, bombs,
// damaged files. A refused archive writes nothing and overwrites nothing.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "base/Convert.h"
#include "base/ServiceUse.h"
#include "tests/support/ZipTestSupport.h"

using namespace ziptest;

namespace {

// The tool's default archive password, as the settings hand it over.
constexpr const char* kArchivePassword = "kq*wm@72!58$94";

// Each test gets a fresh scratch folder where parent\target holds good.txt and parent holds
// sentinel.txt, so a write inside or outside the target shows up against those three entries.
class UnzipSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test dereferences m_zip, so a failed load stops the test here.
        ASSERT_NE(m_zip, nullptr);
        m_target = m_dir / L"parent\\target";
        PutFile(m_target + L"\\good.txt", "old content");
        PutFile(m_dir / L"parent\\sentinel.txt", "sentinel");
    }
    // The target and its parent hold exactly what SetUp put there.
    void ExpectUntouched(const std::string& what) {
        EXPECT_EQ(ListTree(m_dir / L"parent"),
                  (std::vector<std::wstring>{L"sentinel.txt", L"target\\", L"target\\good.txt"}))
            << what;
        EXPECT_EQ(GetFile(m_target + L"\\good.txt"), "old content") << what;
        EXPECT_EQ(GetFile(m_dir / L"parent\\sentinel.txt"), "sentinel") << what;
    }
    int Unzip(const std::wstring& archive, const char* password = nullptr) {
        // Every unzip goes into m_target; the two zero arguments stay fixed for all tests here.
        return m_zip->Unzip(archive.c_str(), m_target.c_str(), 0, password, 0);
    }

    // Fields initialize in declaration order, so m_service is loaded before m_zip reads its
    // pointer; swapping them would read an empty pointer.
    tovel::ComPtr<I_YVOZip> m_service = tovel::LoadService<I_YVOZip>(tovel::kZipLibrary, YVO_IID_ZIP);
    I_YVOZip* m_zip = m_service.Get();
    ScratchFolder m_dir;
    std::wstring m_target;
};

TEST_F(UnzipSafetyTest, PasswordArchiveOpensOnlyWithTheRightPassword) {
    const std::wstring archive = m_dir / L"Tovel.config.zip";
    {
        ArchiveBuilder b(archive);
        b.Add("good.txt", "<Tovel>new</Tovel>", true, kArchivePassword);
    }
    struct Case {
        const char* password;
        bool ok;
    } cases[] = {{nullptr, false}, {"", false}, {"kq*wm@72!58$95", false}, {kArchivePassword, true}};
    for (const Case& c : cases) {
        const std::string what = c.password ? c.password : "(null)";
        if (c.ok) {
            EXPECT_EQ(Unzip(archive, c.password), 0) << what;
            EXPECT_EQ(GetFile(m_target + L"\\good.txt"), "<Tovel>new</Tovel>");
        } else {
            EXPECT_NE(Unzip(archive, c.password), 0) << what;
            ExpectUntouched(what);  // no garbled file, no partial file
        }
    }
}

TEST_F(UnzipSafetyTest, PasswordIsIgnoredForPlainEntries) {
    const std::wstring archive = m_dir / L"plain.zip";
    {
        ArchiveBuilder b(archive);
        // Stored without encryption, so the password passed to Unzip must not make it fail.
        b.Add("good.txt", "plain");
    }
    EXPECT_EQ(Unzip(archive, kArchivePassword), 0);
    EXPECT_EQ(GetFile(m_target + L"\\good.txt"), "plain");
}

TEST_F(UnzipSafetyTest, NamesWithoutTheUtf8FlagAreReadInTheAnsiCodePage) {
    const std::wstring archive = m_dir / L"gbk.zip";
    {
        ArchiveBuilder b(archive);
        // The first name is in ANSI code-page bytes with the UTF-8 flag off, the second in UTF-8
        // with it on; both must land under their wide names.
        b.Add(tovel::ToAnsi(L"聊天/记录.txt"), "gbk", false);
        b.Add(tovel::ToUtf8(L"联系人.db"), "utf8", true);
    }
    ASSERT_EQ(Unzip(archive), 0);
    EXPECT_EQ(GetFile(m_target + L"\\聊天\\记录.txt"), "gbk");
    EXPECT_EQ(GetFile(m_target + L"\\联系人.db"), "utf8");
}

TEST_F(UnzipSafetyTest, HostileEntryNamesRefuseTheWholeArchive) {
    const char* const hostile[] = {
        "../evil.txt",
        "..\\evil.txt",
        "a/../../evil.txt",
        "a/b/../../../sentinel.txt",
        "/abs.txt",
        "\\abs.txt",
        "C:/evil.txt",
        "C:evil.txt",
        "\\\\server\\share\\x",
        "//server/share/x",
        "good.txt:stream",
        "CON",
        "nul.txt",
        "sub/COM1.log",
        "LPT9",
        "aux ",
        "conin$",
        "dots...",
        "space /x.txt",
        "bad\x01name",
        "",
        "..",
        "./../evil.txt",
    };
    int n = 0;
    for (const char* name : hostile) {
        // One archive per hostile name, numbered from the counter, so each archive holds exactly
        // one hostile entry.
        const std::wstring archive = m_dir / (L"hostile" + std::to_wstring(n++) + L".zip");
        {
            // A harmless entry first: refusing must happen before any writing.
            ArchiveBuilder b(archive);
            b.Add("good.txt", "overwritten!");
            b.Add("fresh.txt", "new file");
            // The hostile entry comes after two harmless ones, so passing requires refusal before
            // good.txt is overwritten or fresh.txt created.
            b.Add(name, "evil");
        }
        EXPECT_NE(Unzip(archive), 0) << name;
        ExpectUntouched(name);
    }
}

TEST_F(UnzipSafetyTest, EntriesNeverPassThroughALinkedFolderInTheTarget) {
    const std::wstring link = m_target + L"\\link";
    // The link inside the target points back to parent, so an entry written through it would land
    // on sentinel.txt.
    const BOOL made = ::CreateSymbolicLinkW(link.c_str(), (m_dir / L"parent").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    const DWORD attrs = ::GetFileAttributesW(link.c_str());
    // A failed link, or one that is not a reparse point, skips the test rather than letting it
    // pass without testing anything.
    if (!made || attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::RemoveDirectoryW(link.c_str());
        GTEST_SKIP() << "this system makes no usable folder links (Wine)";
    }
    const std::wstring archive = m_dir / L"link.zip";
    {
        ArchiveBuilder b(archive);
        b.Add("link/sentinel.txt", "overwritten through the link");
    }
    // Unzip must refuse and sentinel.txt keep its content; the link is removed at the end whatever
    // the result.
    EXPECT_NE(Unzip(archive), 0);
    EXPECT_EQ(GetFile(m_dir / L"parent\\sentinel.txt"), "sentinel");
    ::RemoveDirectoryW(link.c_str());
}

TEST_F(UnzipSafetyTest, AZipBombFailsBeforeWritingAnything) {
    // One GiB of zeros as a raw deflate stream, built from 1 MiB pieces: the
    // first, then the same piece primed with zeros 1023 times (each ends on a
    // sync flush, so they chain), then an empty final block. 34 entries of it
    // expand to 34 GiB.
    const uint64_t size = 1ull << 30;
    const std::string zeros(1 << 20, '\0');
    auto piece = [&](bool primed) {
        z_stream zs{};
        // Raw deflate (negative window bits, no zlib header) at level 9 and memory level 9, as zip
        // entries hold bare deflate data.
        deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        // Priming with a 32 KiB window of zeros lets the repeated piece refer back into earlier
        // output, which is what a piece following another one sees when inflated.
        if (primed) deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(zeros.data()), 32768);
        std::string out(deflateBound(&zs, zeros.size()) + 64, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(zeros.size());
        zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
        zs.avail_out = static_cast<uInt>(out.size());
        // Z_SYNC_FLUSH ends on a byte boundary without setting the final-block bit, which is what
        // lets pieces be appended to one another.
        deflate(&zs, Z_SYNC_FLUSH);
        // Keeps only the bytes deflate actually produced.
        out.resize(out.size() - zs.avail_out);
        deflateEnd(&zs);
        return out;
    };
    const std::string first = piece(false), next = piece(true);
    std::string deflated = first;
    const unsigned long pieceCrc =
        crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    unsigned long crc = pieceCrc;
    // One first piece plus 1023 more, each 1 MiB, gives 1024 MiB; crc32_combine extends the CRC
    // piece by piece without ever building the 1 GiB.
    for (int i = 1; i < 1024; ++i) {
        deflated += next;
        crc = crc32_combine(crc, pieceCrc, static_cast<z_off_t>(zeros.size()));
    }
    deflated += std::string("\x03\x00", 2);  // final empty block
    {
        // The pieces chain: three of them inflate to exactly 3 MiB of zeros.
        const std::string sample = first + next + next + std::string("\x03\x00", 2);
        // One extra byte filled with 0x7f: output short of 3 MiB leaves 0x7f earlier, and output
        // past it turns the last byte into zero, so only exactly 3 MiB makes the check below pass.
        std::string out((3u << 20) + 1, '\x7f');
        z_stream zi{};
        ASSERT_EQ(inflateInit2(&zi, -MAX_WBITS), Z_OK);
        zi.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(sample.data()));
        zi.avail_in = static_cast<uInt>(sample.size());
        zi.next_out = reinterpret_cast<Bytef*>(&out[0]);
        zi.avail_out = static_cast<uInt>(out.size());
        // Z_STREAM_END shows the closing empty block is recognized as the end of the stream.
        EXPECT_EQ(inflate(&zi, Z_FINISH), Z_STREAM_END);
        EXPECT_EQ(zi.total_out, 3u << 20);
        inflateEnd(&zi);
        EXPECT_EQ(out.find_first_not_of('\0'), 3u << 20);
    }
    const std::wstring archive = m_dir / L"bomb.zip";
    {
        ArchiveBuilder b(archive);
        // Each entry declares 1 GiB and the combined CRC but holds only the small stream, so 34
        // entries claim 34 GiB while the archive stays small.
        for (int i = 0; i < 34; ++i) b.AddRaw("zeros" + std::to_string(i) + ".bin", deflated, size, crc);
    }
    EXPECT_NE(Unzip(archive), 0);
    // This also proves that no partial zerosN.bin was created in the target.
    ExpectUntouched("bomb");
}

TEST_F(UnzipSafetyTest, DamagedArchivesFailAndLeaveNoPartialFile) {
    std::string text;
    // 20000 numbered lines make an archive well over the 2000 bytes asserted below.
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of the chat\n";
    const std::wstring goodArchive = m_dir / L"good.zip";
    {
        ArchiveBuilder b(goodArchive);
        b.Add("fresh.txt", text);
    }
    const std::string good = GetFile(goodArchive);
    ASSERT_GT(good.size(), 2000u);
    std::string flipped = good;
    // XOR with 0x5A changes each of the 60 bytes from offset 200 on.
    for (size_t i = 200; i < 260; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);  // inside the data
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"not a zip", "{\\rtf1\\ansi transcript}"},
        {"empty file", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"directory cut", good.substr(0, good.size() - 30)},
        {"damaged data", flipped},
    };
    // A good entry first, then a damaged one: the good one must not land either.
    const std::wstring pairArchive = m_dir / L"pair.zip";
    {
        ArchiveBuilder b(pairArchive);
        b.Add("good.txt", "new content");
        b.Add("sub/fresh.txt", text);
    }
    std::string pair = GetFile(pairArchive);
    // The search starts at offset 4, past the first local header at offset 0, so it finds the
    // second entry; damage then begins 200 bytes into it.
    const size_t second = pair.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    for (size_t i = second + 200; i < second + 260; ++i) pair[i] = static_cast<char>(pair[i] ^ 0x5A);
    cases.push_back({"second entry damaged", pair});
    // An entry that claims a few bytes but inflates to far more.
    const std::wstring liarArchive = m_dir / L"liar.zip";
    {
        const std::string big(1 << 20, 'x');
        ArchiveBuilder b(liarArchive);
        // Declares 10 bytes with the CRC of the first 10, while the stream inflates to 1 MiB of x.
        b.AddRaw("fresh.txt", Deflate(big), 10, crc32(0, reinterpret_cast<const Bytef*>(big.data()), 10));
    }
    cases.push_back({"longer than declared", GetFile(liarArchive)});
    for (const Case& c : cases) {
        // Every case reuses one file name, rewritten each round by PutFile.
        const std::wstring archive = m_dir / L"damaged.zip";
        PutFile(archive, c.bytes);
        EXPECT_NE(Unzip(archive), 0) << c.what;
        ExpectUntouched(c.what);
    }
    // A path that does not exist must fail just as cleanly.
    EXPECT_NE(Unzip(m_dir / L"missing.zip"), 0);
    ExpectUntouched("missing");
}

}  // namespace
