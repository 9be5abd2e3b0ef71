// The HTTPS server's TLS context: TLS 1.2 or newer, a client certificate required and checked
// against the authorities that the configuration names.
#pragma once

#include <string>

namespace Poco::Util {
class AbstractConfiguration;
}

namespace sarnel::core {

// Settings (relative paths are taken from the installation root):
inline constexpr const char* kServerCertificateKey =
    "ssl.serverCertificateFile";  // default certs/server.crt
inline constexpr const char* kServerPrivateKeyKey =
    "ssl.serverPrivateKeyFile";                                      // default certs/server.key
inline constexpr const char* kClientCAFileKey = "ssl.clientCAFile";  // PEM file of client CAs
inline constexpr const char* kClientTrustedKey =
    "ssl.clientTrustedCertificates";  // folder of hashed CA files

// Builds the server context and hands it to the TLS manager as its default server context.
void setupServerTls(const Poco::Util::AbstractConfiguration& config, const std::string& root);

}  // namespace sarnel::core
