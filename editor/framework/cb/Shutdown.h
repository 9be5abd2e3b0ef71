// Process shut-down: callbacks registered with a priority run once, highest priority first,
// when the program calls Shutdown::run. Static destruction never runs them.
#pragma once

namespace Shutdown {

enum eExitType { eNormalExit = 0, eAbnormalExit = 1 };

using Callback = void (*)(eExitType);

// true once run has begun
bool isExiting();

void addCallback(Callback callback, int priority);

// Runs every callback once; later calls do nothing.
void run(eExitType type);

}  // namespace Shutdown
