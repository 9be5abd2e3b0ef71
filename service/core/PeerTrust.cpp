#include "core/PeerTrust.h"

#include "core/util/TcpSocketOwner.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <unistd.h>

#include <mutex>
#include <set>

namespace sarnel::core {

namespace {

bool loopback(const Poco::Net::IPAddress& address) {
    if (address.isLoopback()) return true;
    if (address.family() == Poco::Net::IPAddress::IPv6 && address.isIPv4Mapped()) {
        const auto* bytes = static_cast<const unsigned char*>(address.addr());
        return Poco::Net::IPAddress(bytes + 12, 4).isLoopback();
    }
    return false;
}

bool certifiedPeer(const Poco::Net::HTTPServerRequest& request) {
    if (!request.secure()) return false;
    auto* impl = dynamic_cast<const Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl) return false;
    try {
        Poco::Net::SecureStreamSocket socket(
            const_cast<Poco::Net::HTTPServerRequestImpl*>(impl)->socket());
        return socket.havePeerCertificate();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// The peer's socket, looked up from its side of the connection, belongs to this account and
// neither to the service nor to a program it started (a request the service, a worker or a
// tool was led to send to its own port by an address a client gave).
bool ownAccountPeer(const Poco::Net::HTTPServerRequest& request) {
    const auto owner = util::tcpSocketOwner(request.clientAddress(), request.serverAddress());
    return owner && owner->uid == ::geteuid() && !util::socketOfThisProcessTree(owner->inode);
}

struct Origins {
    std::mutex lock;
    std::set<std::string> allowed;  // lower case
};

Origins& origins() {
    static Origins instance;
    return instance;
}

}  // namespace

bool isTrustedPeer(const Poco::Net::HTTPServerRequest& request) {
    if (certifiedPeer(request)) return true;
    return loopback(request.clientAddress().host()) && ownAccountPeer(request);
}

void setAllowedOrigins(const std::string& list) {
    std::set<std::string> allowed;
    Poco::StringTokenizer items(
        list, ", \t", Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
    for (const auto& item : items) allowed.insert(Poco::toLower(item));
    auto& o = origins();
    std::lock_guard<std::mutex> guard(o.lock);
    o.allowed = std::move(allowed);
}

bool originAllowed(const Poco::Net::HTTPServerRequest& request) {
    if (!request.has("Origin")) return true;
    const std::string origin = Poco::toLower(Poco::trim(request.get("Origin")));
    auto& o = origins();
    std::lock_guard<std::mutex> guard(o.lock);
    return o.allowed.count(origin) != 0;
}

}  // namespace sarnel::core
