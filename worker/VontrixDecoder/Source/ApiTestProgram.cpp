/*
 * Runs the analysis library once from start to finish as a console client, and supplies the text,
 * settings and result helpers that this run is built from. RunApiTestProgram prepares the output
 * folder, initialises the library and hands over to drive_project, which creates the project,
 * configures and starts it, polls until it ends and prints the stored results. The project's guid
 * is the key for nearly every library call, while audio results are read under the audio program
 * name given in the settings. Thresholds and settings go in before the start, and results are read
 * only after the status reports an end without error.
 */
#include "ApiTestProgram.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ApiClient.h"
#include "VontrixAPI.h"

namespace api_client {
constexpr uint32_t kModeVideoAndAudio = ANALYSE_VIDEO | ANALYSE_AUDIO;

// The library allocates the wide text, so it is copied into a string here and handed back to the
// library's own free function. A null result becomes an empty string.
std::u16string to_utf16(const std::string& text) {
    char16_t* wide = AnsiToUnicode(text.c_str());
    std::u16string out = wide ? wide : u"";
    Vontrix_FreeSystemString(wide);
    return out;
}

// A wide buffer the library may write back into (folders get a trailing separator in place).
std::vector<char16_t> wide_buffer(const std::string& text, size_t capacity) {
    // The size is at least the text plus two units, one for a separator the library may append and
    // one for the terminator. With a capacity of 512, a text of 511 units gets a buffer of 513.
    // The unused tail is zero, so the text is terminated as it stands.
    std::u16string wide = to_utf16(text);
    std::vector<char16_t> buf(std::max(capacity, wide.size() + 2), 0);
    std::copy(wide.begin(), wide.end(), buf.begin());
    return buf;
}

// Resolves the /proc/self/exe link, so the result does not depend on the current directory. If the
// link cannot be read the result is an empty string, without the trailing '/'.
std::string program_folder() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string() + "/";
}

// The length is bounded by the field size, so a key that fills its whole field without a
// terminator is still read correctly.
std::string key_text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string sub_guid_text(const VontrixStreamEntry& e) {
    return key_text(e.sub_guid, sizeof e.sub_guid);
}

// Entries of the project's stream table that are filled.
int stream_count(const VontrixProjectInfo& info) {
    // The two counts are capped at the table size, which keeps loops over info.streams inside the
    // array even when the input reports more streams.
    return std::min(info.num_of_audio_streams + info.num_of_video_streams, VONTRIX_MAX_STREAMS);
}

// Every check on; the loudness program spans the first two channels of the combined audio.
VontrixCheckSelection all_checks() {
    VontrixCheckSelection sel{};
    for (int32_t& word : sel.video) word = 1;
    for (int id = 0; id < VONTRIX_AUDIO_CHECKS; id++) vontrixAudioCheckWord(sel, id) = 1;
    sel.audio_integration_time = 40;
    return sel;
}

// Walks the stream table in order and takes the first video stream and up to 16 audio streams.
// With two video and 18 audio streams, the second video and the last two audio streams are left
// out. Further entries are skipped without an error.
VontrixAnalysisSettings settings_for(const VontrixProjectInfo& info, const char* audio_program) {
    VontrixAnalysisSettings s;
    std::memset(&s, 0, sizeof s);
    uint32_t mode = kModeVideoAndAudio;
    const int streams = stream_count(info);
    bool video = false;
    int audio = 0;
    for (int i = 0; i < streams; i++) {
        const VontrixStreamEntry& e = info.streams[i];
        if (e.kind == VONTRIX_STREAM_VIDEO && !video) {
            std::memcpy(s.video_sub_guid, e.sub_guid, sizeof s.video_sub_guid);
            video = true;
        } else if (e.kind == VONTRIX_STREAM_AUDIO && audio < 16) {
            std::memcpy(s.audio_sub_guids[audio++], e.sub_guid, sizeof s.audio_sub_guids[0]);
        }
    }
    // The mode must match what was found: no video leaves audio only, and no audio clears the
    // audio bit. With neither, the mode ends as 0. Callers test the audio bit again before they
    // read audio results.
    if (!video) mode = ANALYSE_AUDIO;
    if (audio == 0) mode &= ~uint32_t(ANALYSE_AUDIO);
    std::snprintf(s.audio_program_guid, sizeof s.audio_program_guid, "%s", audio_program);
    // One loudness program with front channels 1 and 2, built in its own structure and then copied
    // bytewise into the settings' audio block.
    VontrixLoudnessPrograms programs{};
    programs.count = 1;
    std::strcpy(programs.programs[0].front_channels, "1,2");
    std::memcpy(s.audio_block, &programs, sizeof programs);
    s.analysis_mode = mode;
    s.decoding_offset_frames = -1;
    return s;
}

void add_rule(const char* key, const char* rule) {
    VontrixThresholdSetting t;
    std::memset(&t, 0, sizeof t);
    std::snprintf(t.rule, sizeof t.rule, "%s", rule);
    Vontrix_SetThresholdsNEW(key, &t);
}

// Asks for one event per index until the call fails, the index reaches the sum of errors and
// warnings, or nothing was found. With 2 errors and 1 warning, indexes 0 to 2 are printed and
// index 3 ends the loop.
void print_decoding_errors(const char* key) {
    for (int32_t index = 0;; index++) {
        // The same structure carries the request and the reply, so it is cleared and filled again
        // for each index.
        VontrixDecodingErrors e;
        std::memset(&e, 0, sizeof e);
        e.flags = VONTRIX_DECERR_ERRORS | VONTRIX_DECERR_WARNINGS | VONTRIX_DECERR_MESSAGE_ONLY;
        e.index = index;
        if (Vontrix_GetDecodingErrors(key, &e) != 0) return;
        if (index >= e.error_count + e.warning_count || e.found_kind == 0) return;
        printf("Event# %d  -  Frame# %d  (%s)  =>  %s", index, e.frame,
               e.found_kind == 1 ? "ERROR" : "WARNING", e.text);
        // Ends the line only when the text has not done so itself. The empty test comes first
        // because strlen minus 1 would otherwise index outside the text.
        if (!*e.text || e.text[std::strlen(e.text) - 1] != '\n') printf("\n");
    }
}

// Reads one result record; false when there is none.
bool read_result(const char* key, uint32_t kind, int64_t frame, VontrixFrameResult* r) {
    // Clearing the record first keeps values of a previously read frame from showing through when
    // the caller reuses one record in a loop.
    std::memset(r, 0, sizeof *r);
    r->kind = kind;
    r->frame = frame;
    return Vontrix_GetFrameResult(key, r) == 0;
}

}  // namespace api_client

namespace {

using namespace api_client;

void pause_seconds(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// Passed to the settings as the audio program and used later as the key for audio results, so both
// places must use the same text.
constexpr char kAudioProgram[] = "combined_audio_id";

// "Frame# n => frame code => time code" for every frame of one kind of result.
void print_frame_list(const char* key, uint32_t kind, const char* label) {
    VontrixFrameResult count;
    std::memset(&count, 0, sizeof count);
    count.kind = kind;
    Vontrix_GetNumOfFrames(key, &count);
    // The library gives the last frame's number, counted from 0 (also 0 when there is none).
    int64_t total = count.frame + 1;
    VontrixFrameResult first;
    // A last frame of 0 can mean one frame or none, and reading frame 0 settles it. A last frame
    // of 249 gives 250; a 0 gives 1 if the record can be read, otherwise 0.
    if (count.frame == 0 && !read_result(key, kind, 0, &first)) total = 0;
    printf("Total Number of %s Frames: %d\n", label, static_cast<int>(total));
    for (int64_t frame = 0; frame < total; frame++) {
        VontrixTimecode tc;
        std::memset(&tc, 0, sizeof tc);
        tc.kind = kind;
        tc.frame = frame;
        Vontrix_ConvertFrames2Timecode(key, &tc);
        printf("Frame# %d  =>  %s  =>  %s \n", static_cast<int>(frame), tc.frame_code,
               tc.time_code);
    }
}

// Needs no frame count: frames are read upwards from 0 and the first one without a record ends the
// list. Each result block is copied out as 64-bit columns, of which column 0 is printed as the
// frame number.
void print_video_results(const char* key) {
    VontrixFrameResult r;
    for (int64_t frame = 0; read_result(key, VONTRIX_RESULT_VIDEO, frame, &r); frame++) {
        int64_t columns[VONTRIX_VIDEO_CHECKS];
        std::memcpy(columns, r.result, sizeof columns);
        printf("\nFrame: %" PRId64 ",", columns[0]);
        for (int c = 1; c < VONTRIX_VIDEO_CHECKS; c++) printf("%" PRId64 ",", columns[c]);
        printf("\n");
    }
}

void print_audio_results(const char* key) {
    VontrixFrameResult r;
    for (int64_t frame = 0; read_result(key, VONTRIX_RESULT_AUDIO, frame, &r); frame++) {
        AudioFrameResult a;
        // The result block is raw storage shared by the result kinds; for audio it is copied into
        // its own structure before the fields are read.
        std::memcpy(&a, r.result, sizeof a);
        printf("%d,%d,%" PRId64 "\n", static_cast<int>(a.frame_number),
               static_cast<int>(a.timestamp_ms), a.input_position);
        // Capped at 16 channels whatever count the record holds; a count of 0 prints just the
        // header line.
        for (int ch = 0; ch < std::min(a.channels, 16); ch++) {
            const int16_t* v = a.values[ch];
            printf("channel [%d]: %d,%d,%d,%d,%d,%d,%d,%d\n", ch, v[0], v[1], v[2], v[3], v[4],
                   v[5], v[6], v[7]);
            // Eight consecutive values of the same channel's row, starting at the first phase
            // correlation check.
            const int16_t* p = v + VONTRIX_AUDIO_CHECK_PHASE_COR_1;
            printf("phaseCorr [%d]: %d,%d,%d,%d,%d,%d,%d,%d", ch, p[0], p[1], p[2], p[3], p[4],
                   p[5], p[6], p[7]);
            printf("Dominating Frequency[%d]: %d\n\n", ch,
                   v[VONTRIX_AUDIO_CHECK_DOMINATING_FREQUENCY]);
        }
    }
}

// Creation to the end of the analysis; the exit code of the run. The project is created
// when *created is set on return.
int drive_project(const std::string& input, const std::string& folder, VontrixProjectInfo* info,
                  bool* created) {
    std::u16string input16 = to_utf16(input);
    std::vector<char16_t> folder16 = wide_buffer(folder, 512);
    int rc = Vontrix_Project_Create(input16.c_str(), folder16.data(), info, nullptr, nullptr,
                                    nullptr, VONTRIX_CREATE_WITH_REUSE);
    if (rc != 0) {
        printf("Error in Vontrix_Project_Create(): ERROR %d\n", rc);
        if (rc == VONTRIX_RESULT_ERROR_OPENING_INPUT_FILE)
            printf("The input cannot be opened: %s\n", input.c_str());
        return 1;
    }
    *created = true;
    const std::string key = key_text(info->guid, sizeof info->guid);
    printf("Vontrix_Project_Create () - successfull\n\n");
    printf("Output Directory  : %s\n", folder.c_str());
    printf("Input file        : %s\n", input.c_str());
    printf("File Size         : %" PRId64 "\n", info->file_size);
    printf("#of Video Streams : %d\n", info->num_of_video_streams);
    printf("#of Audio Streams : %d\n", info->num_of_audio_streams);
    printf("\n\nWriting out all elementary streams and their unique sub ID ('sub_guid')\n");
    const int streams = stream_count(*info);
    for (int i = 0; i < streams; i++) {
        const VontrixStreamEntry& e = info->streams[i];
        const std::string sub = sub_guid_text(e);
        if (e.kind == VONTRIX_STREAM_VIDEO) printf("[%d] Video-sub_guid: %s\n", i, sub.c_str());
        if (e.kind == VONTRIX_STREAM_AUDIO) printf("[%d] Audio-sub_guid: %s\n", i, sub.c_str());
    }

    // Thumbnails are optional here: a failure is printed and the run carries on to the analysis.
    VontrixThumbRequest thumbs{VONTRIX_STORE_THUMB | VONTRIX_STORE_JPEG, 260, 200};
    rc = Vontrix_Project_DecodeThumbs(key.c_str(), &thumbs);
    if (rc == 0) {
        printf("\n\n\nVontrix_Project_DecodeThumbs () - successfull\n");
        for (int i = 0; i < streams; i++)
            if (info->streams[i].kind == VONTRIX_STREAM_VIDEO)
                printf("Stream[%d] - Thumbnail Image: %s_Thumb.jpg\n", i,
                       sub_guid_text(info->streams[i]).c_str());
    } else {
        printf("Vontrix_Project_DecodeThumbs () - ERROR: %d\n", rc);
    }

    VontrixAnalysisSettings settings = settings_for(*info, kAudioProgram);
    const VontrixCheckSelection selection = all_checks();
    // The reset has to precede the two rules, or it would discard them again.
    Vontrix_ResetThresholds(key.c_str());
    add_rule(key.c_str(), "LOGGING:VONTRIX_VIDEO_PARAMETER_TEST_PATTERN;>,20,DUR,>,0");
    add_rule(key.c_str(), "WARNING:VONTRIX_VIDEO_PARAMETER_BLANKING_BOT;=,12");
    Vontrix_SetCsvOutput(1);
    rc = Vontrix_Project_Init(key.c_str(), &settings, &selection, nullptr);
    if (rc != 0) {
        printf("\n\n\nVontrix_Project_Init() - ERROR: %d\n", rc);
        return 1;
    }
    printf("\n\n\nVontrix_Project_Init () - successfull\n");
    rc = Vontrix_Project_Start(key.c_str());
    if (rc != 0) {
        printf("\n\n\nVontrix_Project_Start() - ERROR:: %d\n", rc);
        return 1;
    }
    printf("\n\n\nVontrix_Project_Start() - successfull: %d\n", rc);

    VontrixProjectInfo status{};
    // Polls every 100 ms until the call fails, the project finishes or an error is reported. The
    // carriage return rewrites a single console line, and without a newline the output needs the
    // explicit flush to appear.
    while (Vontrix_GetStatus(key.c_str(), &status) == 0 && !status.is_finished && !status.error) {
        printf("Frame #: %d       Progress : %d  is_running: %d  is_finished: %d\r",
               status.current_frame, status.progress, status.is_running, status.is_finished);
        fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The loop has three ways out and does not keep the return code, so the status is fetched
    // again to tell success from failure. A failed call takes precedence over the project's own
    // error in the message.
    rc = Vontrix_GetStatus(key.c_str(), &status);
    if (rc != 0 || status.error != 0) {
        printf("Vontrix_GetStatus (): ERROR detected: %d\n", rc != 0 ? rc : status.error);
        return 1;
    }

    printf("Analysis finished\n");
    print_decoding_errors(key.c_str());
    pause_seconds(3);
    printf("\n\n\nReading out Number of Frames => Vontrix_GetNumOfFrames:\n");
    print_frame_list(key.c_str(), VONTRIX_RESULT_VIDEO, "Video");
    if (settings.analysis_mode & ANALYSE_AUDIO)
        print_frame_list(kAudioProgram, VONTRIX_RESULT_AUDIO, "Audio");

    pause_seconds(3);
    printf("\n\n\nReading out detailed Results of any Frame => Vontrix_GetFrameResult:\n");
    printf("\n\n\n\nreading out ALL Video Frame Results\n");
    pause_seconds(3);
    print_video_results(key.c_str());
    printf("\n\n\n\nreading out ALL Audio Frame Results\n");
    pause_seconds(3);
    if (settings.analysis_mode & ANALYSE_AUDIO) print_audio_results(kAudioProgram);
    printf("\n\n\nReading out Frame Events (LOG,WARN,ALARM Events)\n");
    pause_seconds(3);
    return 0;
}

}  // namespace

// argv[1] is the word that selects this program, so input and folder are argv[2] and argv[3] and
// at least four arguments are needed. Returns 1 for missing arguments, otherwise the exit code of
// drive_project.
int RunApiTestProgram(int argc, char** argv) {
    if (argc < 4) {
        printf("usage: %s API_TEST_PROGRAM <input> <output folder>\n", argv[0]);
        return 1;
    }
    const std::string input = argv[2];
    std::string folder = argv[3];
    // Thumbnail and result paths are built on a folder that ends in a separator: "/out" becomes
    // "/out/", while "/out/" stays unchanged.
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    const std::string install = program_folder();
    std::vector<char16_t> install16 = wide_buffer(install, 1024);
    int rc = Vontrix_Init_DLL(install16.data());
    if (rc != 0) {
        printf("Vontrix_Init_DLL () - ERROR: %d\n", rc);
        printf("Wrong Working Directory: %s\n", install.c_str());
    } else {
        printf("Vontrix_Init_DLL () - successfull\nCurrent Working Directory: %s\n\n\n\n",
               install.c_str());
    }

    VontrixProjectInfo info{};
    bool created = false;
    int exit_code = drive_project(input, folder, &info, &created);
    // Depends on the created flag and not on the exit code, so a project that failed during setup
    // or analysis is terminated too. The guid is still available because info lives in this
    // function.
    if (created) Vontrix_Project_Terminate(key_text(info.guid, sizeof info.guid).c_str());
    fflush(stdout);
    pause_seconds(2);
    return exit_code;
}
