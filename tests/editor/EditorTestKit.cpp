/*
 * Support code that lets the tests see and set what lies around the code under test. LogRecorder
 * hooks the framework's log sink and gathers texts under a mutex, since texts may arrive from
 * other threads. A recording task log writes into a shared record, which the test keeps to read
 * after the task log is gone. The rest prepares input: driver folders, a configuration file named
 * in the environment, and clock values computed for a wanted random draw.
 */
#include "EditorTestKit.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "Log.h"
#include "Utf8.h"

namespace editor_test {

LogRecorder::LogRecorder() { setLogSink(&LogRecorder::sink, this); }
// Clears the sink instead of putting an earlier one back, so of two recorders whose lives overlap,
// the end of one also silences the other.
LogRecorder::~LogRecorder() { setLogSink(nullptr, nullptr); }

void LogRecorder::sink(void* context, const char* text, bool) {
    auto* self = static_cast<LogRecorder*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_texts.emplace_back(text);
}

std::vector<std::string> LogRecorder::texts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

std::vector<std::string> LogRecorder::startingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    // Loops over a copy, so the mutex is free again while the texts are compared.
    for (const std::string& t : texts())
        if (t.rfind(prefix, 0) == 0) out.push_back(t);
    return out;
}

size_t LogRecorder::count(const std::string& text) const {
    auto all = texts();
    return std::count(all.begin(), all.end(), text);
}

void LogRecorder::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.clear();
}

namespace {

class RecordingTaskLog : public iTaskLog {
  public:
    explicit RecordingTaskLog(std::shared_ptr<TaskLogRecord> record)
        : m_record(std::move(record)) {}
    ~RecordingTaskLog() override {
        std::lock_guard<std::mutex> lock(m_record->mutex);
        ++m_record->destroyed;
    }
    void progress(double fraction, const WideString& text) override {
        std::lock_guard<std::mutex> lock(m_record->mutex);
        m_record->progress.emplace_back(fraction, narrow(text));
    }
    void message(const WideString& text, int kind) override {
        std::lock_guard<std::mutex> lock(m_record->mutex);
        m_record->messages.emplace_back(narrow(text), kind);
    }

  private:
    std::shared_ptr<TaskLogRecord> m_record;
};

}  // namespace

Cb::Ptr<iTaskLog> recordingTaskLog(const std::shared_ptr<TaskLogRecord>& record) {
    return Cb::Ptr<iTaskLog>(new RecordingTaskLog(record));
}

WideString wide(const std::string& text) { return fromUTF8(NarrowString(std::string_view(text))); }
std::string narrow(const WideString& text) { return std::string(toUTF8(text).view()); }

void fillDriverFolder(const vt::TempDir& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name == "bad") {
            std::ofstream(dir / "bad.cbd") << "not a library\n";
            continue;
        }
        // a copy, not a link: each folder's libraries are loaded apart
        vt::fs::copy_file(vt::fs::path(EDITOR_PLUGIN_DIR) / (name + ".cbd"), dir / (name + ".cbd"),
                          vt::fs::copy_options::overwrite_existing);
    }
}

void writeConfig(const vt::TempDir& dir, const std::string& content) {
    vt::fs::path file = dir / "editor.properties";
    std::ofstream(file) << content;
    // The variable outlives the call, so a test that should not affect later ones unsets it.
    setenv("CB_CONFIG_FILE", file.c_str(), 1);
}

double clockForFirstDraw(uint32_t h) {
    constexpr uint64_t kModulus = 2147483647;  // 2^31 - 1
    constexpr uint64_t kMultiplier = 16807;
    // seed = h * 16807^-1 mod m, the inverse by Fermat: a^(m-2)
    uint64_t inverse = 1, base = kMultiplier;
    // Square and multiply over the bits of the exponent. Factors stay below 2^31, so no product
    // overflows 64 bits. The inverse comes out as 1407677000: that is the result for h = 1, while
    // h = 16807 gives 1.
    for (uint64_t e = kModulus - 2; e; e >>= 1, base = base * base % kModulus)
        if (e & 1) inverse = inverse * base % kModulus;
    return static_cast<double>(h * inverse % kModulus);
}

}  // namespace editor_test
