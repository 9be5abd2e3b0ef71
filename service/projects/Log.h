// Logging of the project modules: the application's logger, the level tested before the text
// is built, the module's source name in place of the file name.
#pragma once

#include <Poco/Logger.h>

namespace sarnel::projects {

// The service application's logger.
Poco::Logger& applicationLogger();

}  // namespace sarnel::projects

#define SARNEL_LOG(logger, level, source, text)                           \
    do {                                                                  \
        if ((logger).level()) (logger).level((text), (source), __LINE__); \
    } while (false)
