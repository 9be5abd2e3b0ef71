/*
 * Hands callers the build version constant, with no state or formatting.
 */
#include "IoVersion.h"

#include "CbResourcesBaseVersion.h"

const char* ioDllVersionStr() { return kCbBuildVersion; }
