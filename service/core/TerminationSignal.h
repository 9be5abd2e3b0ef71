// The termination request of a console or daemon run: SIGTERM, SIGINT or SIGQUIT. The handler
// is installed before anything starts, so a request that comes during start-up is kept and
// answered with an orderly shut-down once the servers run, never with a sudden death.
#pragma once

namespace sarnel::core {

// Installs the handler for the three signals (child processes get the default back at exec).
void installTerminationHandler();
// Blocks until a termination signal has arrived (at once when one came already).
void waitForTerminationSignal();

}  // namespace sarnel::core
