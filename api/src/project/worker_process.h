// Worker processes of projects: start, identity (pid and start time), liveness, ending, reaping.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Process.h"
#include "table/SharedTable.h"
#include "vontrix/records.h"

namespace vontrix::project {

constexpr const char* kWorkerProgram = "VontrixConsole";
constexpr int32_t kProbeWaitMs = 300000;  // shortest wait for a format probe

// The slot's process fields (SharedTable.h says what they hold).
using WorkerIdentity = platform::ProcessIdentity;
using table::recordedWorker;
using table::recordsWorker;

void recordWorker(VontrixProjectSlot& s, const WorkerIdentity& id);
void forgetWorker(VontrixProjectSlot& s, bool allOnes);

// Starts the worker program of the installation folder with key as its argument (none for an
// empty key). slotIndex -1: no slot. Results 0, 4 (program missing), 15.
int32_t startConsoleProcess(const std::string& key, int slotIndex, WorkerIdentity* started);

// Starts the worker of the key's slot (key-only match) and records it. Results 0, 14, 4, 15.
int32_t startProjectWorker(const char* key);

// Liveness of the workers that decode the project's sub-streams (its own included; other
// projects' single-frame decoders do not count).
// Results 0, 14.
int32_t getWorkerState(const char* key, bool* alive, bool* present);

// Ends the key's worker (key-only match), saves the project file and frees the slot.
// Results 0, 14, 16.
int32_t terminateProjectWorker(const char* key);

}  // namespace vontrix::project
