// Linked into every test program: its group keeper starts before main.
#include "ProgramGroup.h"

namespace {
const bool g_started = (vt::startGroupKeeper(), true);
}  // namespace
