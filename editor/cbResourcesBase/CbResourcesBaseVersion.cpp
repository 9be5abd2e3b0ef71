/*
 * Offers the framework's build string through a function call.
 */
#include "CbResourcesBaseVersion.h"

const char* CbResourcesBaseDllVersionStr() { return kCbBuildVersion; }
