// Who is asking: actions that run programs as the service's account are answered only for
// peers on this machine or peers that proved who they are with a client certificate.
#pragma once

namespace Poco::Net {
class HTTPServerRequest;
}

namespace sarnel::core {

// True for a request from the loopback interface, or over HTTPS with a verified client
// certificate (the TLS set-up refuses every certificate it cannot verify).
bool isTrustedPeer(const Poco::Net::HTTPServerRequest& request);

}  // namespace sarnel::core
