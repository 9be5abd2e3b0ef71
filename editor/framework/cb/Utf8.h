// Wide text (UTF-32 on Linux) to UTF-8 and back. Invalid input becomes U+FFFD.
#pragma once

#include "LightweightString.h"

LightweightString<char> toUTF8(const LightweightString<wchar_t>& wide);
LightweightString<wchar_t> fromUTF8(const LightweightString<char>& narrow);
