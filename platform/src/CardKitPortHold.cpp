/*
 * Keeps a card port exclusive to one process while letting several holders in that process share
 * it. A map guarded by one mutex stores, for each serial and port, the locked descriptor and a
 * count: the first hold takes the flock, later ones only raise the count, and the last release
 * closes the descriptor. Attaching checks the request against the device, takes a hold and gives
 * the caller its own copy of the port; detaching undoes both.
 */
#include "CardKitPortHold.h"

#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

#include "platform/CardKit.h"
#include "platform/PrivateObject.h"
#include "platform/SharedNames.h"

namespace vontrix::platform {
namespace {

struct Hold {
    int fd = -1;
    int count = 0;
};

std::mutex& holdsMutex() {
    static std::mutex m;
    return m;
}

std::map<std::pair<int64_t, int32_t>, Hold>& holds() {
    static std::map<std::pair<int64_t, int32_t>, Hold> h;
    return h;
}

}  // namespace

int32_t holdCardKitPort(int64_t serial, int32_t port) {
    std::lock_guard lock(holdsMutex());
    // Indexing inserts an entry with count 0 when there is none, so the failure paths below erase
    // it again; otherwise a later release would find a port that is not held.
    Hold& hold = holds()[{serial, port}];
    if (hold.count > 0) {
        ++hold.count;
        return kCardKitOk;
    }
    const std::string name =
        sharedObjectName("cardkit." + std::to_string(serial) + "." + std::to_string(port));
    bool created = false;
    bool refused = false;
    std::string why;
    const int fd = openPrivateObject(name, true, &created, &refused, &why);
    if (fd < 0) {
        reportSharedObjectProblem(why);
        holds().erase({serial, port});
        return kCardKitInUse;
    }
    // Without LOCK_NB a port held elsewhere would block here with the map's mutex taken.
    if (lockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        holds().erase({serial, port});
        return kCardKitInUse;
    }
    hold.fd = fd;
    hold.count = 1;
    return kCardKitOk;
}

void releaseCardKitPort(int64_t serial, int32_t port) {
    std::lock_guard lock(holdsMutex());
    auto it = holds().find({serial, port});
    // With two holds, the first release lowers 2 to 1 and returns; the second reaches 0 and goes
    // on to close.
    if (it == holds().end() || --it->second.count > 0) return;
    close(it->second.fd);  // drops the flock
    holds().erase(it);
}

int32_t attachCardKitPort(const CardKitDevice& device, int32_t number, int32_t direction,
                          int64_t* serial, std::unique_ptr<CardKitPort>* port) {
    if (*port) return kCardKitInvalidArgument;  // attached already
    if (!device.attached()) return kCardKitNotAttached;
    const CardKitPort* p = device.card().port(number);
    if (p == nullptr) return kCardKitNoSuchPort;
    if ((p->functionFlags & direction) == 0) return kCardKitNotSupported;
    // Held last, so a failed check above has no hold to undo.
    const int32_t rc = holdCardKitPort(device.card().serial, number);
    if (rc != kCardKitOk) return rc;
    *serial = device.card().serial;
    *port = std::make_unique<CardKitPort>(*p);
    return kCardKitOk;
}

void detachCardKitPort(int64_t serial, std::unique_ptr<CardKitPort>* port) {
    if (!*port) return;
    releaseCardKitPort(serial, (*port)->number);
    port->reset();
}

}  // namespace vontrix::platform
