/*
 * Drives one project through the library from creation to termination, printing each stage's
 * outcome. The analysis runs inside this process through decoder_main, and its results are then
 * read back through the library by key. Creation must come first, because it fills the info from
 * which the key, settings and reference stills are derived. A failed creation or initialisation
 * ends the run early, while later failures are only printed.
 */
#include "DebugTestList.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "ApiClient.h"
#include "VontrixConsole.h"

namespace {

using namespace api_client;

constexpr char kAudioProgram[] = "combined_audio";
// Both the result record and the decoded picture are taken at this frame, so the two outputs
// describe the same picture.
constexpr int64_t kShownFrame = 67;

// Developer test inputs beside the program; the last one is run.
std::string built_in_input() {
    const char* const inputs[] = {"demo/test_pattern.ts", "demo/test_clip.mp4"};
    // With two entries the index is 2 - 1 = 1, which picks demo/test_clip.mp4; an entry appended
    // to the list becomes the new default.
    return program_folder() + inputs[sizeof inputs / sizeof inputs[0] - 1];
}

std::string built_in_folder() {
    std::error_code ec;
    // If no temporary directory is found, the path is empty and the folder becomes VontrixDebug/
    // relative to the current directory.
    return (std::filesystem::temp_directory_path(ec) / "VontrixDebug").string() + "/";
}

// Two reference stills of the input: the project's first thumbnails, when there are any.
VontrixStillImageDetails reference_stills(const VontrixProjectInfo& info,
                                          const std::string& folder) {
    VontrixStillImageDetails still{};
    // The first video stream with a usable thumbnail fills both places with the same path, which
    // ends the search. Without one, num_of_inputs stays 0.
    for (int i = 0; i < stream_count(info) && still.num_of_inputs < 2; i++) {
        if (info.streams[i].kind != VONTRIX_STREAM_VIDEO) continue;
        const std::string thumb = folder + sub_guid_text(info.streams[i]) + "_Thumb.jpg";
        if (!std::filesystem::exists(thumb)) continue;
        const std::u16string wide = to_utf16(thumb);
        for (int copy = 0; copy < 2; copy++) {
            // The comparison uses >= to leave room for the terminating zero, which the
            // zero-initialised array supplies since memcpy copies only the text. A path that is
            // too long is not counted, and the next stream is tried.
            if (wide.size() >= VONTRIX_STILL_IMAGE_PATH_UNITS) break;
            std::memcpy(still.file_names[still.num_of_inputs], wide.data(),
                        wide.size() * sizeof(char16_t));
            still.num_of_inputs++;
        }
    }
    return still;
}

void print_frame_result(const char* key, int64_t frame) {
    VontrixFrameResult r{};
    if (!read_result(key, VONTRIX_RESULT_VIDEO, frame, &r)) {
        printf("Vontrix_GetFrameResult (%" PRId64 ") - ERROR\n", frame);
        return;
    }
    int64_t columns[VONTRIX_VIDEO_CHECKS];
    // Copying the bytes lets them be read as 64-bit columns without relying on the source's type
    // or alignment.
    std::memcpy(columns, r.result, sizeof columns);
    printf("Vontrix_GetFrameResult (%" PRId64 "): frame %" PRId64 ", time stamp %" PRId64 " ms\n",
           frame, columns[0], columns[1]);
}

void decode_shown_frame(const char* key) {
    VontrixDecodeFrameRequest request{};
    request.frame_number = kShownFrame;
    request.store_frame_mode = VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG;
    request.thumb_width = 200;
    request.thumb_height = 200;
    request.timeout_ms = 60000;
    const int rc = Vontrix_DecodeFrame(key, &request);
    if (rc != 0) {
        printf("Vontrix_DecodeFrame (%" PRId64 ") - ERROR: %d\n", kShownFrame, rc);
        return;
    }
    std::string name;
    // The UTF-16 name is reduced to ASCII for printing only: each other unit becomes a question
    // mark, so a surrogate pair gives two.
    for (const char16_t* c = request.thumb_file_name; *c; c++)
        name += *c < 0x80 ? static_cast<char>(*c) : '?';
    printf("Vontrix_DecodeFrame (%" PRId64 "): %s\n", kShownFrame, name.c_str());
}

}  // namespace

int RunDebugTestList(int argc, char** argv) {
    const std::string input = argc > 2 ? argv[2] : built_in_input();
    std::string folder = argc > 3 ? argv[3] : built_in_folder();
    if (folder.back() != '/') folder += '/';
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    std::vector<char16_t> install = wide_buffer(program_folder(), 1024);
    printf("Vontrix_Init_DLL (): %d\n", Vontrix_Init_DLL(install.data()));
    const std::u16string input16 = to_utf16(input);
    std::vector<char16_t> folder16 = wide_buffer(folder, 512);
    VontrixProjectInfo info{};
    int rc = Vontrix_Project_Create(input16.c_str(), folder16.data(), &info, nullptr, nullptr,
                                    nullptr, VONTRIX_CREATE_WITH_REUSE);
    printf("Vontrix_Project_Create (%s): %d\n", input.c_str(), rc);
    // Zero here does not mean success: the return value is the termination answer, and a run that
    // fails early gives 0 as well.
    if (rc != 0) return 0;
    const std::string key = key_text(info.guid, sizeof info.guid);
    VontrixThumbRequest thumbs{VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG, 260, 200};
    printf("Vontrix_Project_DecodeThumbs (): %d\n",
           Vontrix_Project_DecodeThumbs(key.c_str(), &thumbs));

    Vontrix_ResetThresholds(key.c_str());
    add_rule(key.c_str(), "LOGGING:VONTRIX_VIDEO_PARAMETER_TEST_PATTERN;>,0");
    Vontrix_SetCsvOutput(1);
    VontrixAnalysisSettings settings = settings_for(info, kAudioProgram);
    const VontrixCheckSelection selection = all_checks();
    // Only thumbnails already on disk are taken, so this follows the thumbnail call.
    // Initialisation goes ahead even when none were found.
    const VontrixStillImageDetails still = reference_stills(info, folder);
    rc = Vontrix_Project_Init(key.c_str(), &settings, &selection, &still);
    printf("Vontrix_Project_Init (%d reference images): %d\n", still.num_of_inputs, rc);
    if (rc != 0) return 0;

    // The whole analysis in this process, as a worker would run it.
    printf("decoder_main (%s)\n", key.c_str());
    // Flushed first so that the lines printed so far are not lost if the analysis brings the
    // process down.
    fflush(stdout);
    decoder_main(key.c_str());
    VontrixProjectInfo status{};
    Vontrix_GetStatus(key.c_str(), &status);
    printf("Vontrix_GetStatus (): finished %d, progress %d, error %d\n", status.is_finished,
           status.progress, status.error);
    VontrixFrameResult count{};
    // The structure carries the question and the answer: kind selects the video results, and the
    // count comes back in frame.
    count.kind = VONTRIX_RESULT_VIDEO;
    Vontrix_GetNumOfFrames(key.c_str(), &count);
    printf("Vontrix_GetNumOfFrames (): %" PRId64 "\n", count.frame);

    printf("Vontrix_Project_Start (): %d\n", Vontrix_Project_Start(key.c_str()));
    Vontrix_WaitForConsole(key.c_str(), 0, nullptr);
    print_frame_result(key.c_str(), kShownFrame);
    print_decoding_errors(key.c_str());
    decode_shown_frame(key.c_str());
    // Asked before the terminate call below, so that the answer cannot stem from this function's
    // own termination of the project.
    const int answer = Vontrix_IsTerminationRequested(key.c_str());
    printf("Vontrix_IsTerminationRequested (): %d\n", answer);
    Vontrix_Project_Terminate(key.c_str());
    fflush(stdout);
    return answer;
}
