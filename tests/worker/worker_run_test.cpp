// The worker started by the library: entry rules, format probes and analysis runs of real
// media made by ffmpeg, compared with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "WorkerProject.h"

namespace {

const std::string kWorker = (vt::binDir() / "VontrixConsole").string();

struct Media {
    const char* name;
    const char* args;
    int programs;  // programmes the probe must find
};

const Media kMedia[] = {
    {"h264_aac.mp4",
     "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=1000:duration=3 "
     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest",
     0},
    {"two_programs.ts",
     "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=1000:duration=3 "
     "-f lavfi -i testsrc2=size=352x288:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=440:duration=3 "
     "-map 0 -map 1 -map 2 -map 3 -c:v mpeg2video -c:a mp2 "
     "-program title=One:st=0:st=1 -program title=Two:st=2:st=3",
     2},
    {"three_audio.mkv",
     "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i "
     "sine=frequency=440:duration=3 "
     "-f lavfi -i sine=frequency=880:duration=3 -f lavfi -i "
     "sine=frequency=1000:sample_rate=44100:duration=3 "
     "-map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -c:a flac",
     0},
    {"j2k.mxf",
     "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -c:v jpeg2000 -pix_fmt yuv420p", 0},
    {"still.png", "-f lavfi -i testsrc=size=320x240 -frames:v 1", 0},
};

std::string probeStreams(const std::string& file) {
    // One line per video or audio stream: kind and width,height or sample_rate,channels (sorted).
    // ffprobe lists a stream once more under each programme: keep each index once.
    auto r = vt::run(
        "ffprobe -v error -show_entries stream=index,codec_type,width,height,sample_rate,"
        "channels -of csv=p=0 " +
        vt::shellQuote(file));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> lines;
    std::set<std::string> seen;
    std::istringstream in(r.output);
    for (std::string l; std::getline(in, l);) {
        std::istringstream f(l);
        std::string index, type, a, b;
        std::getline(f, index, ',');
        if (!seen.insert(index).second) continue;
        std::getline(f, type, ',');
        std::getline(f, a, ',');
        std::getline(f, b, ',');
        if (type == "video") lines.push_back("0," + a + "," + b);  // width,height
        if (type == "audio") lines.push_back("1," + a + "," + b);  // sample_rate,channels
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

std::string workerStreams(const wt::Project& p) {
    std::vector<std::string> lines;
    int n = p.info.num_of_audio_streams + p.info.num_of_video_streams;
    for (int i = 0; i < n; i++) {
        const VontrixStreamEntry& e = p.info.streams[i];
        if (e.kind == 0)
            lines.push_back("0," + std::to_string(e.width) + "," + std::to_string(e.height));
        if (e.kind == 1)
            lines.push_back("1," + std::to_string(e.sample_rate) + "," +
                            std::to_string(e.channels));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

TEST(WorkerEntry, EndsAtOnceWithoutAUsableKey) {
    vt::TempDir dir("entry");
    const std::string cases[] = {"", "../../etc", "no-such-project", std::string(600, 'k')};
    for (const auto& arg : cases) {
        std::string cmd =
            "cd " + vt::shellQuote(dir.path().string()) + " && " + vt::shellQuote(kWorker);
        if (!arg.empty()) cmd += " " + vt::shellQuote(arg);
        auto r = vt::run(cmd);
        EXPECT_EQ(r.exit_code, 0) << arg << ": " << r.output;
    }
    EXPECT_TRUE(vt::fs::is_empty(dir.path())) << "a worker without a project wrote files";
}

class WorkerMedia : public ::testing::TestWithParam<Media> {};

TEST_P(WorkerMedia, ProbeDescribesTheStreamsAsFfprobeDoes) {
    const Media& m = GetParam();
    vt::fs::path file = vt::makeMedia(m.name, m.args);
    vt::TempDir dir("probe");
    std::string key = std::string("probe_") + m.name;
    std::replace(key.begin(), key.end(), '.', '_');
    wt::Project p = wt::createProject(file.string(), dir, key);
    ASSERT_EQ(p.create_result, 0);
    EXPECT_EQ(workerStreams(p), probeStreams(file.string()));

    int streams = p.info.num_of_audio_streams + p.info.num_of_video_streams;
    vt::fs::path bin = dir / (key + "_format.bin");
    ASSERT_TRUE(vt::fs::exists(bin));
    EXPECT_EQ(vt::fs::file_size(bin), 4152u + 240u * streams);
    std::string bytes = vt::readFile(bin);
    EXPECT_EQ(std::string(bytes.c_str()), key);

    auto text = lines(vt::readFile(dir / (key + "_format.log")));
    ASSERT_EQ(text.size(), 3u + streams);
    EXPECT_EQ(text[0],
              "GUID,Filename,Filepath,ContainerFormat,Filesize,NumOfVideoES,NumOfAudioES,");
    EXPECT_EQ(text[1].rfind(key + ",\"" + file.string() + "\",,\"", 0), 0u) << text[1];
    EXPECT_EQ(text[2],
              "SubStreamIndex,SubGUID,SubPID,StreamType,ProgramID,ProgramName,Codec,OutputPath,"
              "Duration,Bitrate,AspectRatio,Framerate,Width,Height,PixelFormat,NumerOfChannels,"
              "BitsPerSample,SampleRate");
    if (m.programs) {
        EXPECT_NE(vt::readFile(dir / (key + "_format.log")).find(",\"One\","), std::string::npos);
        EXPECT_NE(vt::readFile(dir / (key + "_format.log")).find(",\"Two\","), std::string::npos);
    }
}

TEST_P(WorkerMedia, AnalysisRunsToTheEnd) {
    const Media& m = GetParam();
    vt::fs::path file = vt::makeMedia(m.name, m.args);
    vt::TempDir dir("run");
    std::string key = std::string("run_") + m.name;
    std::replace(key.begin(), key.end(), '.', '_');
    wt::Project p = wt::createProject(file.string(), dir, key);
    ASSERT_EQ(p.create_result, 0);
    VontrixProjectInfo st =
        wt::runToEnd(p, wt::analysisSettings(p, ANALYSE_VIDEO | ANALYSE_AUDIO), 60);
    EXPECT_EQ(st.is_finished, 1);
    EXPECT_EQ(st.progress, 100);
    EXPECT_EQ(st.error, 0);
    EXPECT_EQ(st.is_running, 0);
    EXPECT_TRUE(vt::fs::exists(dir / (key + "_log.txt")));
    EXPECT_EQ(Vontrix_Project_Terminate(p.key.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WorkerMedia, ::testing::ValuesIn(kMedia), [](const auto& info) {
    std::string n = info.param.name;
    std::replace(n.begin(), n.end(), '.', '_');
    return n;
});

TEST(WorkerAnalysis, CorruptedPacketsFillTheDecoderMessageLog) {
    vt::fs::path clean = vt::makeMedia(
        "clean.ts",
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=6 -c:v libx264 -preset ultrafast "
        "-x264-params keyint=25 -pix_fmt yuv420p");
    vt::TempDir dir("corrupt");
    vt::fs::path file = dir / "corrupt.ts";
    std::string bytes = vt::readFile(clean);
    // Scramble the payload of every fifth transport packet after the first second.
    for (size_t pos = bytes.size() / 6; pos + 188 <= bytes.size(); pos += 188 * 5)
        for (size_t i = 8; i < 188; i++) bytes[pos - pos % 188 + i] = static_cast<char>(i * 37);
    std::ofstream(file, std::ios::binary) << bytes;

    wt::Project p = wt::createProject(file.string(), dir, "corrupt_ts");
    ASSERT_EQ(p.create_result, 0);
    auto settings = wt::analysisSettings(p, ANALYSE_VIDEO);
    VontrixProjectInfo st = wt::runToEnd(p, settings, 60);
    EXPECT_EQ(st.is_finished, 1);
    EXPECT_EQ(st.progress, 100);
    std::string log = vt::readFile(dir / (std::string(settings.video_sub_guid) + ".ERROR.log"));
    EXPECT_EQ(log.rfind("ErrorLogger\n", 0), 0u) << log.substr(0, 200);
    EXPECT_NE(log.find("Frame# "), std::string::npos);
    EXPECT_NE(log.find("ERROR: "), std::string::npos);
    EXPECT_EQ(Vontrix_Project_Terminate(p.key.c_str()), 0);
}
