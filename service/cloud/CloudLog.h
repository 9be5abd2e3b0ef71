// Lines of the cloud module in the service's own log (the HTTP exchanges go to "aws.log").
#pragma once

#include <Poco/Logger.h>

#define CLOUD_LOG(level, source, text)                                            \
    do {                                                                          \
        Poco::Logger& cloudLogger_ = Poco::Logger::get("Application");            \
        if (cloudLogger_.level()) cloudLogger_.level((text), (source), __LINE__); \
    } while (false)
