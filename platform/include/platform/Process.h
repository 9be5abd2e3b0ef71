// Processes: start a program, tell whether a started process still lives (guarding against
// pid reuse with the start time from /proc), reap own children, end a process, priorities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vontrix::platform {

// What stands for a process handle: the pid and the process's start time in clock ticks
// after boot (field 22 of /proc/<pid>/stat). A pid alone may name a later process.
struct ProcessIdentity {
    int32_t pid = 0;
    uint64_t start_time = 0;
};

enum class SpawnResult {
    Started,
    NotFound,  // the program does not exist
    Failed,    // it exists but could not be started
};

// Starts program (a path) with the given arguments after argv[0], inheriting the environment.
// The child gets /dev/null as its standard channels, no other descriptor of this process, an
// empty signal mask and every signal at its default, from whichever thread it is started.
// Ended children of earlier starts are reaped first.
SpawnResult spawnProcess(const std::string& program, const std::vector<std::string>& args,
                         ProcessIdentity* started);

// Start time of a live process, 0 when there is none (or it is a zombie).
uint64_t processStartTime(int32_t pid);

// This process.
ProcessIdentity currentProcess();

// True while the process runs; a zombie or a later process with the same pid is not it.
bool isAlive(const ProcessIdentity& process);

// Collects every child started by spawnProcess that has ended, so no zombie stays.
void reapChildren();

// Exit code of an own child that has ended and was reaped (-1 when killed by a signal).
// False when unknown (not ended yet, or not a child of this process).
bool exitCode(const ProcessIdentity& process, int* code);

// Waits until the process has ended, at most waitMs (negative: no limit). True when it ended.
bool waitForExit(const ProcessIdentity& process, int64_t waitMs);

// Ends the process (SIGKILL) and, for an own child, reaps it. True when it is gone.
bool terminateProcess(const ProcessIdentity& process);

// Windows priority class values and their nice levels.
inline constexpr uint32_t PRIORITY_CLASS_IDLE = 0x40;
inline constexpr uint32_t PRIORITY_CLASS_BELOW_NORMAL = 0x4000;
inline constexpr uint32_t PRIORITY_CLASS_NORMAL = 0x20;
inline constexpr uint32_t PRIORITY_CLASS_ABOVE_NORMAL = 0x8000;
inline constexpr uint32_t PRIORITY_CLASS_HIGH = 0x80;
inline constexpr uint32_t PRIORITY_CLASS_REALTIME = 0x100;

// Nice level of a priority class; false for an unknown class.
bool niceForPriorityClass(uint32_t priorityClass, int* nice);

// Sets the process's nice level from a priority class; best effort: false when the class is
// unknown or the system does not permit it.
bool setPriorityClass(const ProcessIdentity& process, uint32_t priorityClass);

}  // namespace vontrix::platform
