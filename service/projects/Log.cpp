#include "Log.h"

namespace sarnel::projects {

// The server application logs through this logger; without an application it is a plain one.
Poco::Logger& applicationLogger() { return Poco::Logger::get("Application"); }

}  // namespace sarnel::projects
