// The library as its users load it: set-up with and without the worker program, the string,
// GUID and path exports, the project log, and calls by exported C name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "VontrixAPI.h"
#include "platform/SharedMemory.h"
#include "platform/SharedNames.h"
#include "platform/Utf.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using vontrix::platform::utf16ToUtf8;
using vontrix::platform::utf8ToUtf16;

// The table as every process maps it, to read what the exports leave in the header.
const VontrixSharedHeader& sharedHeader() {
    // Mapped once and kept for the life of the process, so the references handed out stay valid.
    // The name comes from the same helper the library's platform layer offers, and later changes
    // by the exports show through without mapping again.
    static vontrix::platform::SharedMemory* view = [] {
        auto* m = new vontrix::platform::SharedMemory;
        m->open(vontrix::platform::sharedObjectName("table"), sizeof(VontrixSharedTable));
        return m;
    }();
    return static_cast<const VontrixSharedTable*>(view->data())->header;
}

std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// An installation folder holding a stand-in worker (or none).
struct Installation {
    vt::TempDir dir{"install"};
    // Three states come out of the two flags: a worker that can start, none at all, and one that
    // is present but lacks execute permission.
    explicit Installation(bool withWorker, bool executable = true) {
        if (!withWorker) return;
        fs::copy_file(WORKER_STANDIN, dir / "VontrixConsole");
        if (!executable)
            fs::permissions(dir / "VontrixConsole", fs::perms::owner_read | fs::perms::owner_write);
    }
    std::vector<std::string> starts() const { return readLines(dir / "standin-started.txt"); }
};

struct InitResult {
    int32_t result;
    std::string folder;
};

// Vontrix_Init_DLL writes the folder it settled on back into the buffer, which is why the buffer
// is far larger than the text and is read again after the call.
InitResult initWith(const std::string& folder) {
    char16_t buffer[512] = {};
    vontrix::platform::u16Copy(buffer, 512, utf8ToUtf16(folder));
    const int32_t r = Vontrix_Init_DLL(buffer);
    return {r, utf16ToUtf8(buffer)};
}

// Waits until the file holds a whole line (the stand-in runs on its own).
void waitForLine(const fs::path& path) {
    for (int i = 0; i < 3000; ++i) {  // up to 30 s: a loaded machine starts processes slowly
        if (fs::exists(path)) {
            const std::string text = vt::readFile(path);
            // The file can exist before its text is complete, so only a closing line feed counts.
            // When the time runs out the function just returns, and the caller's own expectation
            // reports the failure.
            if (!text.empty() && text.back() == '\n') return;
        }
        usleep(10000);
    }
}

// Sets the library up four times in one process: with a good worker, none, one that can't start,
// and the good one again through the current folder. The slot count in the shared header goes 40,
// 0, 0, 40, so a failed set-up closes the table to projects and a later good one opens it again.
TEST(InitDll, WorkerPresentMissingOrNotStartableDecidesTheSlotCount) {
    Installation good(true);
    InitResult r = initWith(good.dir.path().string());
    EXPECT_EQ(r.result, VONTRIX_RESULT_OK);
    // The folder comes back with the closing slash added, and both copies in the header hold that
    // same form.
    EXPECT_EQ(r.folder, good.dir.path().string() + "/");
    EXPECT_EQ(sharedHeader().num_of_slots, 40);
    EXPECT_EQ(utf16ToUtf8(sharedHeader().install_dir), r.folder);
    EXPECT_EQ(utf16ToUtf8(sharedHeader().install_dir_copy), r.folder);
    // The worker is a separate process that may still be starting when the set-up returns.
    waitForLine(good.dir / "standin-started.txt");
    EXPECT_EQ(good.starts(), std::vector<std::string>{"0"}) << "started once, with no project key";

    char16_t name[544];
    // A second argument of 1 asks for the bare file name, 0 for the full path.
    Vontrix_GetDllName(name, 1);
    EXPECT_EQ(utf16ToUtf8(name), "libVontrixAPI.so");
    Vontrix_GetDllName(name, 0);
    EXPECT_EQ(fs::path(utf16ToUtf8(name)), vt::binDir() / "libVontrixAPI.so");

    Installation missing(false);
    r = initWith(missing.dir.path().string());
    EXPECT_EQ(r.result, VONTRIX_RESULT_CANNOT_FIND_VONTRIX_DIRECTORY);
    EXPECT_EQ(sharedHeader().num_of_slots, 0);
    // With no slots there is nothing to search, so any key gives -1.
    EXPECT_EQ(Vontrix_FindProjectSlot("anything", 1), -1);

    Installation broken(true, false);
    // The file is found here but can't be run, which gives a different result from a missing one.
    EXPECT_EQ(initWith(broken.dir.path().string()).result,
              VONTRIX_RESULT_ERROR_CANNOT_OPEN_PROCESS);
    EXPECT_EQ(sharedHeader().num_of_slots, 0);

    // An empty text means the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(good.dir.path());
    r = initWith("");
    // Restored before the checks, so that a failing one can't leave later code running in the
    // temporary folder.
    fs::current_path(before);
    EXPECT_EQ(r.result, VONTRIX_RESULT_OK);
    EXPECT_EQ(r.folder, good.dir.path().string() + "/");
    EXPECT_EQ(sharedHeader().num_of_slots, 40);
}

TEST(InitDll, RealWorkerStartsWhenBuilt) {
    const std::string worker = REAL_WORKER;
    if (worker.empty()) GTEST_SKIP() << "the worker program is not part of this build";
    // The build folder serves as the installation folder, as the real worker is expected beside
    // the library.
    EXPECT_EQ(initWith(vt::binDir().string()).result, VONTRIX_RESULT_OK);
    EXPECT_EQ(sharedHeader().num_of_slots, 40);
}

TEST(Strings, CheckPathSlashAppendsTheMissingSeparatorsWithinTheBuffer) {
    // Capacity counts UTF-16 units with the terminator. "/srv/x" has 6, so with a slash and the
    // terminator it needs 8: it fits in 8 and is refused at 7. "\\server" has 8 and gains two
    // backslashes, which makes 11 and is too much for 10. A refused text must come back unchanged,
    // and a path with both kinds of separator gets both.
    const struct {
        std::u16string path;
        uint32_t capacity;
        std::u16string expected;
        int32_t result;
    } cases[] = {
        {u"C:\\data\\clips", 64, u"C:\\data\\clips\\", 0},
        {u"C:\\data\\clips\\", 64, u"C:\\data\\clips\\", 0},
        {u"/srv/media/in", 64, u"/srv/media/in/", 0},
        {u"/srv/media/in/", 64, u"/srv/media/in/", 0},
        {u"\\\\server", 64, u"\\\\server\\\\", 0},  // last backslash follows another
        {u"http://host", 64, u"http://host//", 0},  // the same for the scheme's slashes
        {u"C:\\mixed/part", 64, u"C:\\mixed/part\\/", 0},
        {u"plain", 64, u"plain", 0},
        {u"", 8, u"", 0},
        {u"/srv/x", 8, u"/srv/x/", 0},  // exactly fits
        {u"/srv/x", 7, u"/srv/x", VONTRIX_RESULT_WRONG_INPUT_PARAMETER},
        {u"\\\\server", 10, u"\\\\server", VONTRIX_RESULT_WRONG_INPUT_PARAMETER},
    };
    for (const auto& c : cases) {
        // The eight units past the capacity hold '#', and a write beyond the stated end would
        // change them.
        std::vector<char16_t> buffer(c.capacity + 8, u'#');  // guard units beyond the capacity
        std::copy(c.path.begin(), c.path.end(), buffer.begin());
        // The vector is filled with '#', so the text needs its terminator set by hand.
        buffer[c.path.size()] = u'\0';
        EXPECT_EQ(Vontrix_CheckPathSlash(buffer.data(), c.capacity), c.result)
            << utf16ToUtf8(c.path);
        EXPECT_EQ(std::u16string(buffer.data()), c.expected) << utf16ToUtf8(c.path);
        EXPECT_EQ(std::u16string(buffer.data() + c.capacity, 8), std::u16string(8, u'#'))
            << utf16ToUtf8(c.path);
    }
    char16_t unterminated[4] = {u'a', u'b', u'c', u'd'};
    // No terminator within the four units is an error; the search must stop at the capacity.
    EXPECT_EQ(Vontrix_CheckPathSlash(unterminated, 4), VONTRIX_RESULT_WRONG_INPUT_PARAMETER);
    EXPECT_EQ(Vontrix_CheckPathSlash(nullptr, 4), VONTRIX_RESULT_WRONG_INPUT_PARAMETER);
}

// Each text goes to UTF-16 and back, and must be the same at the end. The two results are released
// differently: the narrow one with free, the wide one through Vontrix_FreeSystemString.
TEST(Strings, NarrowAndWideTextsRoundTrip) {
    const struct {
        const char* narrow;
        std::u16string wide;
    } cases[] = {
        {"", u""},
        {"plain ascii", u"plain ascii"},
        {"Grüße aus Köln", u"Grüße aus Köln"},
        {"漢字テスト", u"漢字テスト"},
        {"clef \xF0\x9D\x84\x9E and \xF0\x9F\x98\x80",
         u"clef \U0001D11E and \U0001F600"},  // surrogate pairs
    };
    for (const auto& c : cases) {
        char16_t* wide = AnsiToUnicode(c.narrow);
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(std::u16string(wide), c.wide) << c.narrow;
        uint32_t prefix = 0;
        // The four bytes before the text hold its length in bytes without the terminator: 11 units
        // of "plain ascii" give 22. A character outside the basic plane counts as two units, so
        // the last case has 14 units and a prefix of 28.
        std::memcpy(&prefix, reinterpret_cast<const char*>(wide) - 4, 4);
        EXPECT_EQ(prefix, c.wide.size() * 2) << "system string length prefix";
        char* narrow = UnicodeToAnsi(wide);
        ASSERT_NE(narrow, nullptr);
        EXPECT_STREQ(narrow, c.narrow);
        std::free(narrow);
        Vontrix_FreeSystemString(wide);
    }
    EXPECT_EQ(AnsiToUnicode(nullptr), nullptr);
    EXPECT_EQ(UnicodeToAnsi(nullptr), nullptr);
}

TEST(Strings, NewGuidsAreDistinctLowerCaseVersionFourTexts) {
    // The fixed 4 marks the version, and 8, 9, a or b at the start of the fourth group the
    // variant; upper-case digits don't match.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        char buffer[40];
        // A text takes 36 characters and a terminator. With the buffer filled with 'Z', byte 37
        // tells whether anything was written past them.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(CreateNewGUID(buffer), 0);
        EXPECT_EQ(buffer[36], '\0');
        EXPECT_EQ(buffer[37], 'Z') << "wrote past 37 bytes";
        EXPECT_TRUE(std::regex_match(buffer, form)) << buffer;
        seen.insert(buffer);
    }
    // A set keeps one copy of equal texts, so fewer than 50 would mean a repeat.
    EXPECT_EQ(seen.size(), 50u);

    // The text put in at first must be replaced by the one stored with SetDebugGUID.
    char key[40] = "3f2b";
    EXPECT_EQ(SetDebugGUID("last-started"), 0);
    EXPECT_EQ(GetDebugGUID(key), 0);
    EXPECT_STREQ(key, "last-started");
}

TEST(Strings, HeaderSettingsAreSharedValues) {
    EXPECT_EQ(Vontrix_GetDebMode(), 0);  // worker windows hidden in a new table
    // The value is read back from the mapped header, which shows that it reaches the shared table.
    // It then goes back to 150, since other users of the table wait by it.
    EXPECT_EQ(Vontrix_SetWaitingTimoutInterval(321), 0);
    EXPECT_EQ(sharedHeader().lock_wait_ms, 321u);
    Vontrix_SetWaitingTimoutInterval(150);

    vt::TempDir dir("dll");
    { std::ofstream(dir / "libOther.so") << "x"; }
    const std::u16string folder = utf8ToUtf16(dir.dir());
    // Gives 1 only when the named file exists in the folder; a missing file or a null argument
    // gives 0.
    EXPECT_EQ(Vontrix_SetDllPathName(folder.c_str(), u"libOther.so"), 1);
    char16_t name[544];
    Vontrix_GetDllName(name, 0);
    EXPECT_EQ(utf16ToUtf8(name), dir.dir() + "libOther.so");
    EXPECT_EQ(Vontrix_SetDllPathName(folder.c_str(), u"libMissing.so"), 0);
    EXPECT_EQ(Vontrix_SetDllPathName(nullptr, u"x"), 0);
    EXPECT_EQ(Vontrix_SetDllPathName(folder.c_str(), nullptr), 0);
}

TEST(ProjectLog, LineCarriesUtcTimeAndTheFormattedMessage) {
    vt::TempDir dir("log");
    const std::u16string log = utf8ToUtf16((dir / "key_log.txt").string());
    // The format mixes the wide %ls, the narrow %hs and the 64-bit %I64d with widths: %5s pads
    // "ab" on the left and %-4c pads "Z" on the right. 1 << 40 is 1099511627776, too large for 32
    // bits, so an argument read at the wrong size would show.
    VontrixDebugOutput(log.c_str(), u"-> step %d of %ls in %hs: %I64d bytes, %.1f%%, [%5s] [%-4c]",
                       7, u"Grüße", "Köln", static_cast<int64_t>(1) << 40, 2.5, u"ab", u'Z');
    // 600 characters are cut to 511, and the line still ends properly.
    VontrixDebugOutput(log.c_str(), u"%ls", std::u16string(600, u'a').c_str());
    // A log that can't be opened costs only its message; the call returns and the other log keeps
    // its two lines.
    VontrixDebugOutput(u"/nonexistent-folder/x.txt", u"skipped %d", 1);

    const std::vector<std::string> lines = readLines(dir / "key_log.txt");
    ASSERT_EQ(lines.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(lines[0], m, std::regex(R"((\d\d):(\d\d):(\d\d)\.(\d\d\d) : (.*))")));
    EXPECT_EQ(m[5].str(), "-> step 7 of Grüße in Köln: 1099511627776 bytes, 2.5%, [   ab] [Z   ]");
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int logged = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    const int current = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
    // Adding a day before the modulo carries the difference over midnight: logged at 86398 and
    // read at 1 gives 3, not a negative number.
    EXPECT_LE((current - logged + 86400) % 86400, 5) << "time of day is UTC";
    // The first 15 characters are the time, 12 of them, and " : ".
    EXPECT_EQ(lines[1], lines[1].substr(0, 15) + std::string(511, 'a'));
    EXPECT_EQ(vt::readFile(dir / "key_log.txt").back(), '\n');
}

// Each process writes 200 numbered lines with a long run of x, so that two writes running into
// each other would break the pattern.
TEST(ProjectLog, FourProcessesWritingOneLogLeaveWholeLines) {
    vt::TempDir dir("log4");
    const std::string path = (dir / "shared_log.txt").string();
    std::vector<std::unique_ptr<vt::ChildProcess>> writers;
    // All four are started before any is waited for, which lets their writing overlap.
    for (int p = 0; p < 4; ++p) {
        writers.push_back(std::make_unique<vt::ChildProcess>(
            TABLE_HELPER,
            std::vector<std::string>{"log", path, "200", "writer" + std::to_string(p)}));
    }
    for (auto& w : writers) EXPECT_EQ(w->wait(), 0);

    const std::regex line(R"(\d\d:\d\d:\d\d\.\d\d\d : (writer\d) line (\d+) x{300} end)");
    std::map<std::string, std::set<int>> seen;
    const std::vector<std::string> lines = readLines(path);
    EXPECT_EQ(lines.size(), 800u);
    for (const std::string& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        // Collecting the numbers in a set for each writer tells a lost line from a repeated one:
        // 800 lines in total with 200 distinct numbers each leaves room for neither.
        seen[m[1]].insert(std::stoi(m[2]));
    }
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& [writer, numbers] : seen) EXPECT_EQ(numbers.size(), 200u) << writer;
}

TEST(Exports, CallableByTheirCNames) {
    // RTLD_NOW resolves every function the library needs at once, so a missing one fails here with
    // a message from dlerror and not at a later call.
    void* lib = dlopen((vt::binDir() / "libVontrixAPI.so").c_str(), RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    using CreateGuid = int32_t (*)(char*);
    using CheckPathSlash = int32_t (*)(char16_t*, uint32_t);
    // dlsym looks for the plain name, so a function exported with a C++ signature would give null.
    // The pointer types must match the real signatures, as nothing checks them.
    auto createGuid = reinterpret_cast<CreateGuid>(dlsym(lib, "CreateNewGUID"));
    auto checkPath = reinterpret_cast<CheckPathSlash>(dlsym(lib, "Vontrix_CheckPathSlash"));
    ASSERT_NE(createGuid, nullptr);
    ASSERT_NE(checkPath, nullptr);
    // Exactly the 36 characters and the terminator, the least a caller may pass.
    char guid[37];
    EXPECT_EQ(createGuid(guid), 0);
    EXPECT_EQ(std::strlen(guid), 36u);
    char16_t path[16] = u"/srv/in";
    EXPECT_EQ(checkPath(path, 16), 0);
    EXPECT_EQ(std::u16string(path), u"/srv/in/");
    dlclose(lib);
}

}  // namespace
