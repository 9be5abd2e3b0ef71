// The test program's group keeper: a small process started before main that outlives the
// test program. When the program ends, however it ends (a failed assertion, abort, a signal,
// ctest's time-out), the keeper ends the program's own process group (the workers the
// library started for it) and every child group that is still registered.
#pragma once

#include <sys/types.h>

namespace vt {

// Makes the program the leader of a process group of its own and starts its keeper; once per
// program, before any thread runs. Test programs do it at start-up (ProgramGroupStart.cpp).
void startGroupKeeper();
// Registers a child's group with the keeper, or takes it back once the group has ended.
void keepGroup(pid_t group);
void releaseGroup(pid_t group);
// In a forked copy of the program: lets go of the keeper, whose end follows the program's.
void leaveGroupKeeper();

}  // namespace vt
