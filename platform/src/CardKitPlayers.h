// The players the kit installs behind input ports.
#pragma once

#include <memory>

#include "platform/CardKit.h"

namespace vontrix::platform {

// The capture-file player for a port with capture files, else the transport-stream player for
// a port with a stream, else nothing.
std::unique_ptr<CardKitPortMedia> makeCardKitPlayer(const CardKitPort& port);

}  // namespace vontrix::platform
