#include "results/decoder_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace vontrix::results {
namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kNoEvent = 24;
constexpr size_t kLineBuffer = 500;  // longer lines are read as several lines
constexpr size_t kTextSize = sizeof(VontrixDecodingErrors::text);

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool contains(std::string_view line, std::string_view word) {
    return line.find(word) != std::string_view::npos;
}

// The first colon-separated part after the first one that does not hold the level word;
// empty when there is none.
std::string_view messageOf(std::string_view line, std::string_view level) {
    bool first = true;
    size_t pos = 0;
    while (pos < line.size()) {
        pos = line.find_first_not_of(':', pos);
        if (pos == std::string_view::npos) break;
        size_t end = line.find(':', pos);
        if (end == std::string_view::npos) end = line.size();
        const std::string_view part = line.substr(pos, end - pos);
        if (!first && !contains(part, level)) return part;
        first = false;
        pos = end;
    }
    return {};
}

void setText(VontrixDecodingErrors& record, std::string_view text) {
    const size_t n = std::min(text.size(), kTextSize - 1);
    std::memcpy(record.text, text.data(), n);
    record.text[n] = 0;
}

// Puts the wanted message into the answer's text, never past its end.
void answerText(VontrixDecodingErrors& record, std::string_view label, std::string_view message,
                bool checkLength) {
    const size_t current = strnlen(record.text, kTextSize);
    if (record.flags & VONTRIX_DECERR_MESSAGE_ONLY) {
        if (!checkLength || current + message.size() < kTextSize) setText(record, message);
        return;
    }
    std::string text(record.text, current);
    text += label;
    if (text.size() + message.size() < kTextSize) text += message;
    setText(record, text);
}

int32_t frameAfterHash(const char* line) {
    const char* hash = std::strchr(line, '#');
    return hash && hash[1] ? std::atoi(hash + 1) : 0;
}

void dropLineFeed(char* line) {
    const size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = 0;
}

// Counting state of one scan over the log.
struct Scan {
    VontrixDecodingErrors& record;
    bool counted = false;  // a message of the current block (or scan) was counted
    int32_t event = -1;    // number of the last counted message

    enum class Step { Ignored, Counted, Wanted };

    // Classifies one line that is not a block line: counts a selected error or warning and
    // says whether it is the wanted one (its text then in the answer). error_line is set
    // for every error line, selected or not.
    Step take(std::string_view text, bool checkLength, bool* error_line) {
        const bool warning = contains(text, "WARNING:");
        if (!warning && !contains(text, "ERROR:")) return Step::Ignored;
        if (error_line) *error_line = !warning;
        const std::string_view message = messageOf(text, warning ? "WARNING" : "ERROR");
        const uint32_t selectBit = warning ? VONTRIX_DECERR_WARNINGS : VONTRIX_DECERR_ERRORS;
        if (!(record.flags & selectBit) || message.empty()) return Step::Ignored;
        if ((record.flags & VONTRIX_DECERR_ONE_PER_BLOCK) && counted) return Step::Ignored;
        ++event;
        counted = true;
        ++(warning ? record.warning_count : record.error_count);
        if (record.index == -1 || event != record.index) return Step::Counted;
        answerText(record, warning ? " WARNING: " : " ERROR: ", message, checkLength);
        record.found_kind = warning ? 2 : 1;
        return Step::Wanted;
    }
};

}  // namespace

int32_t readDecodingErrors(const std::string& path, VontrixDecodingErrors& record) {
    record.error_count = 0;
    record.warning_count = 0;
    record.text[0] = 0;
    File file(std::fopen(path.c_str(), "r"));
    if (!file) {
        record.error_count = -1;
        return kNoEvent;
    }
    bool active = !(record.flags & VONTRIX_DECERR_SKIP_PREAMBLE);
    Scan scan{record};
    int32_t lastErrorFrame = -10;
    char line[kLineBuffer];
    while (std::fgets(line, sizeof line, file.get())) {
        if (std::strstr(line, "Frame#")) {
            active = true;
            scan.counted = false;
            dropLineFeed(line);
            setText(record, std::string(line) + " => ");
            if (std::strchr(line, '#')[1]) record.frame = frameAfterHash(line) + 1;
            if (int64_t(record.frame) - lastErrorFrame < 4) active = false;
            continue;  // the block line itself is never a message
        }
        const std::string_view text(line);
        if (!active || contains(text, "swscaler")) continue;
        bool errorLine = false;
        const Scan::Step step = scan.take(text, true, &errorLine);
        if (errorLine) lastErrorFrame = record.frame;
        if (step == Scan::Step::Wanted) return kOk;
    }
    return kOk;
}

int32_t readRuntimeDecodingErrors(const std::string& path, VontrixDecodingErrors& record) {
    record.error_count = 0;
    record.warning_count = 0;
    record.text[0] = 0;
    File file(std::fopen(path.c_str(), "r"));
    if (!file) return kNoEvent;
    int32_t current = -1;
    bool reached = false;
    Scan scan{record};
    char line[kLineBuffer];
    while (std::fgets(line, sizeof line, file.get())) {
        if (std::strstr(line, "Frame#")) {
            dropLineFeed(line);
            current = frameAfterHash(line);
            if (current > record.frame) break;
            if (current == record.frame) reached = true;
            continue;
        }
        if (!reached) continue;
        const std::string_view text(line);
        if (contains(text, "swscaler")) continue;
        // An error that is the wanted message is answered and the scan goes on.
        const bool warning = contains(text, "WARNING:");
        if (scan.take(text, false, nullptr) == Scan::Step::Wanted && warning) return kOk;
    }
    return kOk;
}

}  // namespace vontrix::results
