// Runs the MXF dump tool: argv without a shell, a working folder, a time limit; standard
// output collected, standard error drained and dropped; the child killed and reaped on time-out.
#pragma once

#include <string>
#include <vector>

namespace sarnel::inspection {

struct ToolRun {
    bool started = false;   // the program was found and started
    bool finished = false;  // it ended within the time limit
    bool crashed = false;   // ended by a signal
    int exitCode = -1;      // exit code, or the signal number when crashed
    std::string output;     // standard output
};

ToolRun runMxfTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workingFolder, int finishMs);

}  // namespace sarnel::inspection
