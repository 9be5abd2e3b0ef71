// The API library's records and functions as the worker uses them.
#pragma once

#include "VontrixAPI.h"
