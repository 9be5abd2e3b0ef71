// HTTP and HTTPS addresses read as streams through a client context that verifies the
// server's certificate against the system's authorities and the host name.
#pragma once

#include <Poco/URI.h>

#include <istream>
#include <memory>
#include <string>

namespace sarnel::core {

// Registers the "http" and "https" stream factories once per process.
void urlStreamsReady();
// Opens an address or path; failures of the opener are thrown.
std::unique_ptr<std::istream> openUrlStream(const std::string& address);
// True when the text parses as a URI whose scheme is "http" or "https" (any case).
bool isHttpUrl(const std::string& text);
// The address with every "\" turned into "/", or an empty URI when it is no HTTP address.
Poco::URI toHttpUri(const std::string& text);

}  // namespace sarnel::core
