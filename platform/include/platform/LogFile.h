// Time-stamped log lines appended to a file shared by several processes.
#pragma once

#include <string>
#include <string_view>

namespace vontrix::platform {

// "HH:MM:SS.mmm" of the current UTC time.
std::string utcTimeOfDay();

// Appends "HH:MM:SS.mmm : <message>\n" as one write under an exclusive file lock, so lines of
// several writers never mix. The file is made when missing. False when it cannot be opened.
bool appendLogLine(const std::string& path, std::string_view message);

}  // namespace vontrix::platform
