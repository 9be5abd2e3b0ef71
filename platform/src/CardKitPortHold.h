// Holds of card ports: an exclusive flock on a 0600 lock file per port, counted per process.
#pragma once

#include <cstdint>
#include <memory>

namespace vontrix::platform {

// kCardKitOk, or kCardKitInUse when another process (or another user's lock file) holds it.
int32_t holdCardKitPort(int64_t serial, int32_t port);
void releaseCardKitPort(int64_t serial, int32_t port);

class CardKitDevice;
struct CardKitPort;

// A channel's attach: checks that the device is attached, the port exists and can work in the
// direction asked (kCardKitFunctionInput or Output), then holds it and keeps its description.
int32_t attachCardKitPort(const CardKitDevice& device, int32_t number, int32_t direction,
                          int64_t* serial, std::unique_ptr<CardKitPort>* port);
// Releases what attachCardKitPort took; nothing when port is empty.
void detachCardKitPort(int64_t serial, std::unique_ptr<CardKitPort>* port);

}  // namespace vontrix::platform
