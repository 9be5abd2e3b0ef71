// Decoder runs serving many requests, and the image kinds they store.
#include <gtest/gtest.h>

#include "decode_clips.h"

namespace {

using namespace dft;

// Many requests of one decoder run: each is served, however many came before it.
TEST(DecodeFrameRun, ServesSixtyOneRequestsInOneRun) {
    AnalysedClip c;
    ASSERT_NO_FATAL_FAILURE(c.analyse(kClips[0], "many"));
    for (int k = 0; k < 61; ++k) {
        auto request = std::make_unique<VontrixDecodeFrameRequest>();
        request->frame_number = (k * 367) % 1100;  // jumps forward and back
        request->store_frame_mode = VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG;
        request->thumb_width = 64;
        request->thumb_height = 48;
        request->timeout_ms = kTimeoutMs;
        ASSERT_EQ(Vontrix_DecodeFrame(c.project.key.c_str(), request.get()), 0) << "request " << k;
        EXPECT_TRUE(vt::fs::exists(utf8(request->thumb_file_name)));
    }
}

// The names the library hands out match what the decoder writes under them, for every format
// choice: BMP without a format bit, PNG, and JPEG when both format bits are set.
TEST(DecodeFrameRun, ImageNamesMatchTheirContent) {
    AnalysedClip c;
    ASSERT_NO_FATAL_FAILURE(c.analyse(kClips[0], "kinds"));
    struct Case {
        uint32_t mode;
        const char* extension;
        std::string magic;
    };
    const Case cases[] = {
        {VONTRIX_STORE_FRAME | VONTRIX_STORE_THUMB, ".bmp", "BM"},
        {VONTRIX_STORE_THUMB | VONTRIX_STORE_PNG, ".png", "\x89PNG"},
        {VONTRIX_STORE_FRAME | VONTRIX_STORE_JPEG | VONTRIX_STORE_PNG | VONTRIX_STORE_WAVE, ".jpg",
         "\xFF\xD8\xFF"},
    };
    int64_t frame = 300;
    for (const Case& k : cases) {
        auto request = std::make_unique<VontrixDecodeFrameRequest>();
        request->frame_number = frame += 37;
        request->store_frame_mode = k.mode;
        request->timeout_ms = kTimeoutMs;
        ASSERT_EQ(Vontrix_DecodeFrame(c.project.key.c_str(), request.get()), 0) << k.mode;
        const char16_t* names[] = {request->frame_file_name, request->thumb_file_name,
                                   request->wave_file_name};
        const uint32_t bits[] = {VONTRIX_STORE_FRAME, VONTRIX_STORE_THUMB, VONTRIX_STORE_WAVE};
        for (int n = 0; n < 3; ++n) {
            const std::string name = utf8(names[n]);
            if (!(k.mode & bits[n])) {
                EXPECT_TRUE(name.empty()) << name;
                continue;
            }
            EXPECT_EQ(vt::fs::path(name).extension(), k.extension);
            EXPECT_EQ(vt::readFile(name).substr(0, k.magic.size()), k.magic) << name;
        }
        // Nothing half-written stays beside the images.
        for (const auto& e : vt::fs::directory_iterator(c.dir.path()))
            EXPECT_TRUE(e.path().has_extension()) << e.path();
    }
}

}  // namespace
