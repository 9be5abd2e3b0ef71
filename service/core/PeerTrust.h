// Who is asking: actions that run programs as the service's account are answered only for
// the service's own account on this machine or for peers that proved who they are with a
// client certificate; web pages in a browser are kept out unless their origin is allowed.
#pragma once

#include <string>

namespace Poco::Net {
class HTTPServerRequest;
}

namespace sarnel::core {

// Setting: the web origins (scheme://host[:port], separated by commas or spaces) whose pages
// may call the service from a browser.
inline constexpr const char* kAllowedOriginsKey = "AllowedOrigins";

// True over HTTPS with a verified client certificate (the TLS set-up refuses every certificate
// it cannot verify), or for a loopback connection whose other end is a socket of the service's
// own account held neither by the service nor by a program it started. Other local accounts,
// the service's own outgoing connections and every other network peer are not trusted.
bool isTrustedPeer(const Poco::Net::HTTPServerRequest& request);

// The origins of kAllowedOriginsKey, set once at start-up.
void setAllowedOrigins(const std::string& list);
// True for a request without an "Origin" header (no browser sent it) or from an allowed origin.
bool originAllowed(const Poco::Net::HTTPServerRequest& request);

}  // namespace sarnel::core
