// HTTP and HTTPS addresses read as streams through a client context that verifies the
// server's certificate against the system's authorities and the host name.
#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/URI.h>

#include <istream>
#include <memory>
#include <string>

namespace sarnel::core {

// Registers the "http" and "https" stream factories once per process.
void urlStreamsReady();
// Opens an address or path; failures of the opener are thrown.
std::unique_ptr<std::istream> openUrlStream(const std::string& address);
// A session to the address's host (HTTP or HTTPS) that connects only to an address the
// outbound guard allows; a refused address throws core::VAPIException when connecting.
std::unique_ptr<Poco::Net::HTTPClientSession> checkedHttpSession(const Poco::URI& uri);
// True when the text parses as a URI whose scheme is "http" or "https" (any case).
bool isHttpUrl(const std::string& text);
// The address with every "\" turned into "/", or an empty URI when it is no HTTP address.
Poco::URI toHttpUri(const std::string& text);

}  // namespace sarnel::core
