// The framework build that plug-ins must be made for.
#pragma once

inline constexpr const char* kCbBuildVersion = "17.1.0.150337";

// "17.1.0.150337"
const char* CbResourcesBaseDllVersionStr();
