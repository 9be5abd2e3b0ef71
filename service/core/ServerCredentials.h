// The HTTPS server's certificate and private key, read from their PEM files on first use.
#pragma once

#include <Poco/Crypto/RSAKey.h>
#include <Poco/Crypto/X509Certificate.h>

#include <memory>
#include <mutex>
#include <string>

namespace sarnel::core {

class ServerCredentials {
  public:
    static ServerCredentials& instance();

    // The two files; set before the first certificate or key is asked for.
    void setFiles(const std::string& certificateFile, const std::string& privateKeyFile);
    const Poco::Crypto::X509Certificate& certificate();
    const Poco::Crypto::RSAKey& privateKey();

  private:
    ServerCredentials() = default;
    std::mutex m_mutex;
    std::string m_certificateFile;
    std::string m_privateKeyFile;
    std::unique_ptr<Poco::Crypto::RSAKey> m_privateKey;            // none until first asked for
    std::unique_ptr<Poco::Crypto::X509Certificate> m_certificate;  // none until first asked for
};

}  // namespace sarnel::core
