// Helpers of the editor tests: a recorder of the framework log, a task log that remembers what
// it heard, folders of device-driver libraries, the configuration file, and clock values that
// make the plug-in manager's first draw a wanted number.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "LightweightString.h"
#include "Ptr.h"
#include "TaskLog.h"
#include "test_support.h"

namespace editor_test {

// Collects every text logged while it lives.
class LogRecorder {
  public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<std::string> texts() const;
    // texts that start with prefix, in order
    std::vector<std::string> startingWith(const std::string& prefix) const;
    size_t count(const std::string& text) const;
    void clear();

  private:
    static void sink(void* context, const char* text, bool console);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// What a task log heard, kept beyond the task log's life.
struct TaskLogRecord {
    std::mutex mutex;
    std::vector<std::pair<double, std::string>> progress;
    std::vector<std::pair<std::string, int>> messages;
    int destroyed = 0;
};

// A task log in a Cb::Ptr that writes into record.
Cb::Ptr<iTaskLog> recordingTaskLog(const std::shared_ptr<TaskLogRecord>& record);

WideString wide(const std::string& text);
std::string narrow(const WideString& text);

// Copies the named test libraries ("A" -> A.cbd) into dir; "bad" becomes a text file bad.cbd.
void fillDriverFolder(const vt::TempDir& dir, const std::vector<std::string>& names);

// Writes the configuration file and names it in the environment.
void writeConfig(const vt::TempDir& dir, const std::string& content);

// A clock value (ms) whose truncated seed makes the minimal standard generator
// (x' = 16807 x mod 2^31-1) draw h first.
double clockForFirstDraw(uint32_t h);

}  // namespace editor_test
