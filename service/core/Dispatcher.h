// Maps the action of a parsed request to the function that answers it.
#pragma once

#include "core/Response.h"

#include <cstdint>
#include <map>

namespace Poco {
class Logger;
}

namespace sarnel::core {

class Request;

// A handler returns the reply (or none) or throws; the front end maps what it throws.
using Handler = ResponsePtr (*)(Request&);

class Dispatcher {
  public:
    // Registers every handler of the action table and the default handler.
    Dispatcher();

    // Inserts the handler, or replaces the handler of an id that has one.
    void add(std::int32_t action, Handler handler);
    // Calls the action's handler, else the default one; returns the reply unchanged.
    ResponsePtr dispatch(Request& request) const;

  private:
    Handler m_default = nullptr;
    std::map<std::int32_t, Handler> m_handlers;
    Poco::Logger& m_logger;
};

// Answers an action whose subsystem this build does not serve with an error document.
ResponsePtr unavailableAction(Request& request);
// Default handler until the project pool serves its actions.
ResponsePtr unsupportedAction(Request& request);

}  // namespace sarnel::core
