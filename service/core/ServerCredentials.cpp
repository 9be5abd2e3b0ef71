#include "core/ServerCredentials.h"

namespace sarnel::core {

ServerCredentials& ServerCredentials::instance() {
    static ServerCredentials credentials;
    return credentials;
}

void ServerCredentials::setFiles(const std::string& certificateFile,
                                 const std::string& privateKeyFile) {
    std::lock_guard lock(m_mutex);
    m_certificateFile = certificateFile;
    m_privateKeyFile = privateKeyFile;
}

const Poco::Crypto::X509Certificate& ServerCredentials::certificate() {
    std::lock_guard lock(m_mutex);
    if (!m_certificate)
        m_certificate = std::make_unique<Poco::Crypto::X509Certificate>(m_certificateFile);
    return *m_certificate;
}

const Poco::Crypto::RSAKey& ServerCredentials::privateKey() {
    std::lock_guard lock(m_mutex);
    if (!m_privateKey)
        m_privateKey = std::make_unique<Poco::Crypto::RSAKey>("", m_privateKeyFile, "");
    return *m_privateKey;
}

}  // namespace sarnel::core
