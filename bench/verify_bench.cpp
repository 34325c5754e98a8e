// Benchmark program of Verify (bench/verify_bench.sh drives it):
//
//   verify_bench gen <root>          demo user 10086 below <root> in TovelDemo's --root layout
//   verify_bench backup <root> <tool> a whole backup of that user into <tool>, manifest included
//   verify_bench verify <tool>        Verify over the copy in <tool>
//   verify_bench ref <tool>           reference: reads the manifest and hashes every file it
//                                     lists with CNG SHA-256, 1 MB reads, nothing else
//
// Timed modes print "<seconds> <peak working set MB> <details>".
#include <windows.h>

#include <bcrypt.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backup/FetchJob.h"
#include "backup/Manifest.h"
#include "backup/VerifyJob.h"
#include "bench/BenchSupport.h"
#include "demo/DemoData.h"
#include "base/Convert.h"

namespace {

constexpr const char* kKey = "KRVD@4719$HPQE#";  // default database key setting
// The same user id drives the demo data, the backup folder names, the verify plan and the manifest
// path, so all four modes must agree on it.
constexpr uint32_t kDemoUser = 10086;

// Keeps only the final FetchResult, which Backup inspects after Wait returns.
class Quiet : public I_FetchCallback {
public:
    void OnFetchFinished(const FetchResult& r) noexcept override { result = r; }
    FetchResult result;
};

// About 1,500 received files of about 60 KB and 20,000 messages.
int Generate(const std::wstring& root) {
    // PlaceBelowRoot runs first, and the fields set after it override whatever it fills in. The
    // seed and endTime are fixed values, so every run passes the same settings.
    demo::DemoOptions options;
    demo::PlaceBelowRoot(options, root);
    options.userId = kDemoUser;
    options.messages = 20000;
    options.sessions = 60;
    options.files = 2500;
    options.fileBytes = 60000;
    options.seed = 2027;
    options.endTime = 1780000000;
    demo::DemoSummary summary;
    std::wstring error;
    // The summary is not used. On failure the error text goes to stderr and the mode returns 1.
    if (!demo::GenerateDemoData(options, summary, error)) {
        fwprintf(stderr, L"demo data failed: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int Backup(const std::wstring& root, const std::wstring& tool) {
    // The user id with a trailing backslash, appended to each source and backup folder.
    const std::wstring id = std::to_wstring(kDemoUser) + L"\\";
    FetchPlan plan;
    plan.sourceDataFolder = root + L"AppData\\Yvo_Data\\" + id;
    plan.sourceFilesFolder = root + L"Documents\\Yvo_Files\\" + id;
    plan.receivedFilesFolder = root + L"Received Files\\Yvo_Files\\" + id;
    Quiet callback;
    // The lambda points the backup folders at Yvo_Data and Yvo_Files below tool and names msg.db
    // inside the data folder. It always returns true.
    C_FetchJob job(callback, FetchServices::FromToolFolder(), kKey, SyncIdentity{kDemoUser, L"zhangwei", L"张伟", 1},
                   [&](FetchPlan& p) {
                       p.backupDataFolder = tool + L"Yvo_Data\\" + id;
                       p.backupFilesFolder = tool + L"Yvo_Files\\" + id;
                       p.backupMessageDb = p.backupDataFolder + L"msg.db";
                       return true;
                   });
    // If Start fails, the mode returns 1 without waiting. Otherwise Wait comes before
    // callback.result is read.
    if (!job.Start(plan)) return 1;
    job.Wait();
    return callback.result.failures.empty() ? 0 : 1;
}

int RunVerify(const std::wstring& tool) {
    FetchProgress progress;
    // Never set to true here, so nothing asks Verify to stop early.
    std::atomic<bool> stop{false};
    const double start = bench::NowSeconds();
    const VerifyResult result =
        Verify(VerifyPlan{tool, kDemoUser, kKey}, progress, stop, FetchServices::FromToolFolder());
    const double seconds = bench::NowSeconds() - start;
    // The fields are seconds, peak working set in MB, then details, which is the layout of every
    // timed mode.
    printf("%.3f %.1f files=%llu bytes=%llu issues=%zu\n", seconds, bench::PeakWorkingSetMb(),
           static_cast<unsigned long long>(result.filesChecked), static_cast<unsigned long long>(result.bytesChecked),
           result.issues.size());
    return result.Whole() ? 0 : 1;
}

// The least a check of the same files costs with the same API.
int Reference(const std::wstring& tool) {
    const double start = bench::NowSeconds();
    // The whole manifest is read into memory in 64 KB chunks. Reading ends on a failed read or a
    // read of 0 bytes.
    HANDLE h = CreateFileW((tool + tovel::UserManifestPath(kDemoUser)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    std::string text;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got) text.append(chunk, got);
    CloseHandle(h);

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // A negative NTSTATUS means failure.
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return 1;
    // One 1 MB buffer is reused for every file, so memory does not grow with file size.
    std::vector<char> buffer(1 << 20);
    unsigned long long files = 0, bytes = 0, differ = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // As parsed here, each line holds 64 hex digest characters, then two characters that are
        // skipped, then the path from index 66. Lines shorter than 67 characters, including empty
        // ones, carry no path and are skipped.
        if (line.size() < 67) continue;
        // Forward slashes become backslashes, and the path is joined onto tool.
        std::wstring path = tovel::FromUtf8(line.substr(66));
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
        HANDLE file = CreateFileW((tool + path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        // A file that cannot be opened counts as differing but not as checked, so files and differ
        // can disagree with the manifest's line count.
        if (file == INVALID_HANDLE_VALUE) {
            ++differ;
            continue;
        }
        BCRYPT_HASH_HANDLE hash = nullptr;
        BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
        while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got) {
            BCryptHashData(hash, reinterpret_cast<PUCHAR>(buffer.data()), got, 0);
            bytes += got;
        }
        CloseHandle(file);
        unsigned char digest[32];
        BCryptFinishHash(hash, digest, sizeof digest, 0);
        BCryptDestroyHash(hash);
        char hex[65];
        // Writes two lowercase hex digits per byte, and each terminating NUL is overwritten by the
        // next pair, leaving hex[64] as the end. The compare is case-sensitive, so only lowercase
        // digests in the manifest can match.
        for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        differ += line.compare(0, 64, hex) != 0;
        ++files;
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    printf("%.3f %.1f files=%llu bytes=%llu differ=%llu\n", bench::NowSeconds() - start, bench::PeakWorkingSetMb(),
           files, bytes, differ);
    return differ == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Each mode needs its exact argument count. Anything else prints the usage text and exits with
    // 2, and the paths pass through bench::WithSlash first.
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"gen" && argc == 3) return Generate(bench::WithSlash(argv[2]));
    if (mode == L"backup" && argc == 4) return Backup(bench::WithSlash(argv[2]), bench::WithSlash(argv[3]));
    if (mode == L"verify" && argc == 3) return RunVerify(bench::WithSlash(argv[2]));
    if (mode == L"ref" && argc == 3) return Reference(bench::WithSlash(argv[2]));
    fwprintf(stderr, L"usage: verify_bench gen <root> | backup <root> <tool> | verify <tool> | ref <tool>\n");
    return 2;
}
