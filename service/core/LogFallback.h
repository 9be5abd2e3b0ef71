// A log file that cannot be written must not stop the service: its channel writes to the
// console instead, and the first lines say so.
#pragma once

#include <Poco/Util/AbstractConfiguration.h>

#include <string>
#include <vector>

namespace sarnel::core {

// Points every file channel among `channels` whose file cannot be opened for appending at a
// console channel that takes the file channel's settings. Call before logging is configured.
// Returns the paths that could not be opened.
std::vector<std::string> redirectUnwritableLogs(Poco::Util::AbstractConfiguration& config,
                                                const std::vector<std::string>& channels);

}  // namespace sarnel::core
