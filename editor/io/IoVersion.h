// The framework build this library was made for: "17.1.0.150337".
#pragma once

const char* ioDllVersionStr();
