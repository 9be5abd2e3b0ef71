/*
 * Takes a test project through the library's calls: createProject initialises the library and
 * probes the input, analysisSettings turns the streams found into settings, and initProject and a
 * start call set the worker going. The project's key ties these calls together, and waitForStatus
 * polls by it. runToEnd joins initialising, starting and waiting in one call for a project that
 * createProject has already made.
 */
#include "WorkerProject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace wt {

// Other test programs compile this file on its own: it needs nothing beyond the library.
std::u16string toU16(const std::string& s) {
    // Expects valid UTF-8. The lead byte gives the length and the top bits, and each following
    // byte adds six: C3 A9 has length 2 and gives (3 << 6) | 0x29 = U+00E9.
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // The size check keeps a sequence cut off at the end of the string from reading past it.
        for (int k = 1; k < len && i + k < s.size(); k++) cp = (cp << 6) | (s[i + k] & 0x3F);
        i += len;
        // Above the 16-bit range a character takes two units: U+1F600 less 0x10000 is 0xF600,
        // which splits into D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// done is set only after success, so a failed initialisation is tried again on the next call.
// ASSERT_EQ leaves just this function; the caller carries on.
void initLibrary() {
    static bool done = false;
    if (done) return;
    std::u16string dir = toU16(vt::binDir().string() + "/");
    // The zero fill supplies the terminator that std::copy does not write, so the path must stay
    // below 1024 units.
    std::vector<char16_t> buf(1024, 0);
    std::copy(dir.begin(), dir.end(), buf.begin());
    ASSERT_EQ(Vontrix_Init_DLL(buf.data()), 0);
    done = true;
}

// The pointers lead into this Project's own info, so they are good only while it lives and is not
// overwritten.
std::vector<const VontrixStreamEntry*> Project::allOfKind(int kind) const {
    std::vector<const VontrixStreamEntry*> out;
    int n = info.num_of_audio_streams + info.num_of_video_streams;
    for (int i = 0; i < n && i < 40; i++)
        if (info.streams[i].kind == kind) out.push_back(&info.streams[i]);
    return out;
}

// A failed creation is not reported here but left in create_result, so tests can also expect one.
// The folder must fit into 511 units plus the terminator.
Project createProject(const std::string& input, const vt::TempDir& folder, const std::string& name,
                      const int32_t* connection_timeout_ms, const VontrixRawInputParameter* raw) {
    initLibrary();
    Project p;
    p.key = name;
    p.folder = folder.dir();
    std::u16string in16 = toU16(input);
    std::vector<char16_t> folder16(512, 0);
    std::u16string f = toU16(p.folder);
    std::copy(f.begin(), f.end(), folder16.begin());
    p.create_result = Vontrix_Project_Create(in16.c_str(), folder16.data(), &p.info, name.c_str(),
                                             connection_timeout_ms, raw, VONTRIX_CREATE_WITH_REUSE);
    return p;
}

// Drops from the mode what the input lacks: video and audio asked of a file with sound only leaves
// ANALYSE_AUDIO. At most 16 audio streams are entered; unused slots stay zero.
VontrixAnalysisSettings analysisSettings(const Project& p, uint32_t mode, int eof_timeout_ms) {
    VontrixAnalysisSettings s;
    memset(&s, 0, sizeof s);
    auto video = p.allOfKind(0);
    if (!video.empty())
        memcpy(s.video_sub_guid, video.front()->sub_guid, 40);
    else
        mode &= ~uint32_t(ANALYSE_VIDEO);
    auto audio = p.allOfKind(1);
    for (size_t i = 0; i < audio.size() && i < 16; i++)
        memcpy(s.audio_sub_guids[i], audio[i]->sub_guid, 40);
    if (audio.empty()) mode &= ~uint32_t(ANALYSE_AUDIO);
    s.analysis_mode = mode;
    s.decoding_eof_timeout_ms = eof_timeout_ms;
    s.decoding_offset_frames = -1;
    return s;
}

// A process inherits the signal mask of the thread that starts it, and exec keeps the mask, hence
// the block around the start. The old mask is put back rather than SIGTERM unblocked, in case the
// caller had it blocked already.
int startWithSigtermBlocked(const Project& p) {
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &before);
    const int started = Vontrix_Project_Start(p.key.c_str());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

// The library gets pointers to local copies, so the caller's records stay unchanged.
int initProject(const Project& p, const VontrixAnalysisSettings& settings,
                const VontrixCheckSelection* selection) {
    VontrixAnalysisSettings s = settings;
    VontrixCheckSelection sel;
    if (selection)
        sel = *selection;
    else
        memset(&sel, 0, sizeof sel);
    return Vontrix_Project_Init(p.key.c_str(), &s, &sel, nullptr);
}

// Asks at least once, even with a limit of zero. A failing status call, a met condition and a
// timeout all end in the same return, so the caller has to check the status itself.
VontrixProjectInfo waitForStatus(const std::string& key,
                                 const std::function<bool(const VontrixProjectInfo&)>& done,
                                 std::chrono::milliseconds limit) {
    VontrixProjectInfo status{};
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (Vontrix_GetStatus(key.c_str(), &status) != 0 || done(status)) break;
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
}

// Failures of Init and Start are recorded without stopping, so the waits still run. An error ends
// the first wait only once the worker has stopped. The second wait can add up to 5 seconds to
// timeout_s, and the status returned is the one it read last.
VontrixProjectInfo runToEnd(const Project& p, const VontrixAnalysisSettings& settings,
                            int timeout_s, const VontrixCheckSelection* selection) {
    EXPECT_EQ(initProject(p, settings, selection), 0);
    EXPECT_EQ(Vontrix_Project_Start(p.key.c_str()), 0);
    waitForStatus(
        p.key,
        [](const VontrixProjectInfo& s) { return s.is_finished || (!s.is_running && s.error); },
        std::chrono::seconds(timeout_s));
    // The worker reports the end before it leaves; give it the moment to go.
    return waitForStatus(
        p.key, [](const VontrixProjectInfo& s) { return !s.is_running; }, std::chrono::seconds(5));
}

}  // namespace wt
