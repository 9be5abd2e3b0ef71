#include "core/PeerTrust.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/SecureStreamSocket.h>

namespace sarnel::core {

bool isTrustedPeer(const Poco::Net::HTTPServerRequest& request) {
    if (request.clientAddress().host().isLoopback()) return true;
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

}  // namespace sarnel::core
