// The worker program run by hand: "VontrixConsole API_TEST_PROGRAM <input> <folder>" drives one
// project through the library and prints what it returns; "VontrixConsole DEBUG <input>
// <folder>" analyses a project in its own process and then asks the library about it.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

// Runs the program through a command line, so the program path, the input and the folder are each
// quoted on their own. The caller gets exit code and output together and judges both.
vt::CommandResult apiTestProgram(const std::string& input, const std::string& folder) {
    return vt::run(vt::shellQuote((vt::binDir() / "VontrixConsole").string()) +
                   " API_TEST_PROGRAM " + vt::shellQuote(input) + " " + vt::shellQuote(folder));
}

// Lines "Frame# n  =>  hh:mm:ss:ff  =>  hh:mm:ss.mmm " between two headings of the output.
std::vector<std::string> frameLines(const std::string& output, const std::string& from,
                                    const std::string& to) {
    // The closing heading is searched from the opening one onwards, so an earlier occurrence of it
    // cannot cut the section short. If either heading is absent the result is empty, which the
    // caller sees as a wrong line count.
    size_t begin = output.find(from);
    size_t end = output.find(to, begin == std::string::npos ? 0 : begin);
    std::vector<std::string> lines;
    if (begin == std::string::npos || end == std::string::npos) return lines;
    std::istringstream in(output.substr(begin, end - begin));
    // The whole line must match, including the blank at its end, so headings and other output
    // between the two marks drop out. Being static, the pattern is built once for all calls.
    static const std::regex frame(
        R"(Frame# \d+  =>  \d\d:\d\d:\d\d:\d\d  =>  \d\d:\d\d:\d\d\.\d\d\d )");
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, frame)) lines.push_back(line);
    return lines;
}

TEST(ApiTestProgram, PrintsEveryFrameOfAClipWithTwoAudioStreams) {
    auto clip = vt::makeMedia(
        "two_audio.mkv",
        "-f lavfi -i testsrc2=s=642x362:r=25:d=10 -f lavfi -i sine=f=440:r=48000:d=10 "
        "-f lavfi -i sine=f=1000:r=48000:d=10 -map 0 -map 1 -map 2 -c:v ffv1 -c:a pcm_s16le");
    vt::TempDir out("apitest");
    const std::string folder = (out.path() / "results").string();  // made by the program
    vt::CommandResult r = apiTestProgram(clip.string(), folder);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Vontrix_Project_Create () - successfull"), std::string::npos);
    // One search string spans both lines, so the two counts must stand directly below each other.
    EXPECT_NE(r.output.find("#of Video Streams : 1\n#of Audio Streams : 2"), std::string::npos);
    EXPECT_NE(r.output.find("Analysis finished"), std::string::npos);
    EXPECT_NE(r.output.find("Total Number of Video Frames: 250\n"), std::string::npos) << r.output;

    auto video = frameLines(r.output, "Total Number of Video Frames", "Total Number of Audio");
    // Ten seconds at 25 fps give 250 frames. A wrong count has to stop the test here, because
    // front() and back() are undefined on an empty vector.
    ASSERT_EQ(video.size(), 250u);
    EXPECT_EQ(video.front(), "Frame# 0  =>  00:00:00:00  =>  00:00:00.000 ");
    // Numbering starts at 0, so the last frame is 249: 249 / 25 = 9.96 s, which is 9 s and 24
    // frames in the first time and 960 ms in the second.
    EXPECT_EQ(video.back(), "Frame# 249  =>  00:00:09:24  =>  00:00:09.960 ");
    // Every video record is printed with its 48 columns; the audio results follow.
    std::smatch m;
    // The frame number is the first column and the group repeats for the other 47, each closed by
    // a comma.
    EXPECT_TRUE(std::regex_search(r.output, m, std::regex(R"(\nFrame: 249,(-?\d+,){47}\n)")));
    EXPECT_NE(r.output.find("Total Number of Audio Frames: "), std::string::npos);
    EXPECT_NE(r.output.find("Dominating Frequency[1]: "), std::string::npos);
    EXPECT_TRUE(vt::fs::is_directory(folder));
}

TEST(ApiTestProgram, MissingInputFailsWithItsCode) {
    vt::TempDir out("apitest_missing");
    vt::CommandResult r = apiTestProgram((out.path() / "absent.mkv").string(), out.dir());
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("Error in Vontrix_Project_Create(): ERROR "), std::string::npos)
        << r.output;
    // A failed create must end the run: the start call may not show up in the output at all.
    EXPECT_EQ(r.output.find("Vontrix_Project_Start"), std::string::npos);
}

TEST(DebugDemonstration, AnalysesInItsOwnProcessThenReadsFrameAndThumbnail) {
    auto clip = vt::makeMedia("debug_clip.mkv",
                              "-f lavfi -i testsrc2=s=320x240:r=25:d=4 -f lavfi -i "
                              "sine=f=440:r=48000:d=4 -c:v ffv1 -c:a pcm_s16le");
    vt::TempDir out("debug_demo");
    const std::string folder = (out.path() / "results").string();
    vt::CommandResult r =
        vt::run(vt::shellQuote((vt::binDir() / "VontrixConsole").string()) + " DEBUG " +
                vt::shellQuote(clip.string()) + " " + vt::shellQuote(folder));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Each string is looked up in the whole output, so only lines joined in one string are checked
    // for their order. With 100 frames the expected 99 is the last frame's number, and frame 67
    // lies at 67 * 40 ms = 2680 ms.
    for (const char* line : {"Vontrix_Init_DLL (): 0\n", "Vontrix_Project_DecodeThumbs (): 0\n",

                             // The analysis ran here: 100 frames before the worker started.
                             "Vontrix_GetStatus (): finished 1, progress 100, error 0\n"
                             "Vontrix_GetNumOfFrames (): 99\nVontrix_Project_Start (): 0\n",
                             "Vontrix_GetFrameResult (67): frame 67, time stamp 2680 ms\n",
                             "Vontrix_IsTerminationRequested (): 0\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    // Zero, one or two reference images are accepted, but the call has to return 0.
    EXPECT_TRUE(std::regex_search(
        r.output, std::regex(R"(Vontrix_Project_Init \([0-2] reference images\): 0)")));
    std::smatch m;
    // The captured text ends at the first blank and is used as a path below, so the test stops if
    // nothing matched.
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex(R"(Vontrix_DecodeFrame \(67\): (\S+))")))
        << r.output;
    EXPECT_TRUE(vt::fs::exists(m[1].str())) << m[1];
    EXPECT_EQ(r.output.find("not available"), std::string::npos);
}

}  // namespace
