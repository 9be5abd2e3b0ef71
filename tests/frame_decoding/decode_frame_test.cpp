// Frame images on demand: a project analysed by the real worker, then Vontrix_DecodeFrame
// requests served by the single-frame decoder it starts. Each stored frame image is compared
// with the same frame decoded by ffmpeg (select=eq(n,N)).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "decode_clips.h"

namespace {

using namespace dft;

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t k = 0; k < a.size(); ++k) se += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

class DecodeFrame : public ::testing::TestWithParam<Clip> {
  protected:
    void analyse(AnalysedClip& c) {
        ASSERT_NO_FATAL_FAILURE(c.analyse(GetParam(), "decode"));
        clip = c.clip;
        VontrixFrameResult count{};
        ASSERT_EQ(Vontrix_GetNumOfFrames(c.project.key.c_str(), &count), 0);
        last = count.frame;
        ASSERT_GE(last, 1100);
    }

    // Asks for frame n as a PNG frame image and compares it with ffmpeg's frame n.
    void expectFrame(AnalysedClip& c, int64_t n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        auto request = std::make_unique<VontrixDecodeFrameRequest>();
        request->frame_number = n;
        request->store_frame_mode = VONTRIX_STORE_FRAME | VONTRIX_STORE_PNG;
        request->timeout_ms = kTimeoutMs;
        ASSERT_EQ(Vontrix_DecodeFrame(c.project.key.c_str(), request.get()), 0);
        EXPECT_EQ(request->frame_info.frame_number, n);
        const std::string image = utf8(request->frame_file_name);
        ASSERT_TRUE(vt::fs::exists(image)) << image;
        const auto ours = rgbOf(image, "", c.dir / "ours.rgb");
        ASSERT_EQ(ours.size(), size_t(kWidth) * kHeight * 3);
        auto reference = [&](int64_t k) { return references.at(k); };
        const double right = psnr(ours, reference(n));
        EXPECT_GE(right, kMatchDb);
        // Black frames look alike; elsewhere the neighbours must fall clearly short.
        for (int64_t k : {n - 1, n + 1}) {
            if (k < 0 || k > last) continue;
            const double other = psnr(ours, reference(k));
            if (other < 99) {
                EXPECT_LT(other, right - 3) << "neighbour " << k;
            }
        }
    }

    // ffmpeg's frames `wanted` of the clip, decoded in one pass: a pass per frame decodes the
    // clip up to that frame again and again.
    void decodeReferences(AnalysedClip& c, const std::set<int64_t>& wanted) {
        std::string select;
        for (int64_t k : wanted)
            select += (select.empty() ? "" : "+") + ("eq(n\\," + std::to_string(k) + ")");
        const vt::fs::path out = c.dir / "refs.rgb";
        auto r = vt::run("ffmpeg -v error -y -i " + vt::shellQuote(clip) + " -vf " +
                         vt::shellQuote("select=" + select) +
                         " -vsync 0 -pix_fmt rgb24 -f rawvideo " + vt::shellQuote(out.string()));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const std::vector<uint8_t> all = readAll(out);
        const size_t size = size_t(kWidth) * kHeight * 3;
        ASSERT_EQ(all.size(), size * wanted.size());
        size_t at = 0;
        for (int64_t k : wanted) {
            references[k].assign(all.begin() + at, all.begin() + at + size);
            at += size;
        }
    }

    std::string clip;
    int64_t last = 0;
    std::map<int64_t, std::vector<uint8_t>> references;
};

TEST_P(DecodeFrame, ServesFramesByNumberForwardAndBack) {
    AnalysedClip c;
    ASSERT_NO_FATAL_FAILURE(analyse(c));
    // Key frames and their neighbours, far ahead, the end, steps back, black frames that only
    // their time stamps tell apart, and frames whose pictures repeat later in the clip.
    const int64_t frames[] = {0, 49, 50, 1000, last, 600, 520, 521, 10, 10 + 625, 51};
    std::set<int64_t> wanted;
    for (int64_t n : frames)
        for (int64_t k : {n - 1, n, n + 1})
            if (k >= 0 && k <= last) wanted.insert(k);
    ASSERT_NO_FATAL_FAILURE(decodeReferences(c, wanted));
    for (int64_t n : frames) ASSERT_NO_FATAL_FAILURE(expectFrame(c, n));
}

TEST_P(DecodeFrame, AnswersBadRequests) {
    AnalysedClip c;
    ASSERT_NO_FATAL_FAILURE(analyse(c));
    struct Case {
        const char* what;
        int64_t frame;
        uint32_t mode;
        int32_t result;
    };
    const Case cases[] = {
        {"no image asked for", 5, VONTRIX_STORE_JPEG,
         VONTRIX_RESULT_ERROR_WRONG_FRAME_STORE_MODE_PARAMETER},
        {"past the last frame", last + 5, VONTRIX_STORE_THUMB,
         VONTRIX_RESULT_ERROR_FRAME_NOT_FOUND},
        {"negative frame", -3, VONTRIX_STORE_THUMB, VONTRIX_RESULT_ERROR_FRAME_NOT_FOUND},
        {"no wait", 700, VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG,
         VONTRIX_RESULT_DECODING_NOT_FINISHED_YET},
    };
    for (const Case& k : cases) {
        auto request = std::make_unique<VontrixDecodeFrameRequest>();
        request->frame_number = k.frame;
        request->store_frame_mode = k.mode;
        EXPECT_EQ(Vontrix_DecodeFrame(c.project.key.c_str(), request.get()), k.result) << k.what;
    }
    auto request = std::make_unique<VontrixDecodeFrameRequest>();
    EXPECT_EQ(Vontrix_DecodeFrame("no-such-project", request.get()),
              VONTRIX_RESULT_ERROR_GUID_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Clips, DecodeFrame, ::testing::ValuesIn(kClips), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (ch == '.') ch = '_';
    return n;
});

}  // namespace
