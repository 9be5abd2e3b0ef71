// String resources of the framework, by id.
#pragma once

#include "LightweightString.h"

// the text of resource id ("" for an unknown id); format 0 is the plain text
NarrowString resourceStr(int id, int format);

// Whether the user pressed Escape. No key is read here: always false.
bool g_esc_pressed();
