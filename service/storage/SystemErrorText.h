// The system's text for an error code, for log lines and error replies.
#pragma once

#include <string>

namespace sarnel::storage {

// The system's message for an errno code, or "Unknown Error" (logged) when it has none.
// Never throws.
std::string windowsErrorText(int code);

}  // namespace sarnel::storage
