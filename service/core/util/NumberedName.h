// Keys formed from a name and a number, such as a project key with a program number.
#pragma once

#include <string>

namespace sarnel::util {

// "" for an empty name; the name itself when keep is set or the number is negative;
// otherwise name + "_" + number.
std::string numberedName(const std::string& name, bool keep, long long number);

}  // namespace sarnel::util
