// Decides about peer certificates that fail verification. A certificate passes only when it
// verifies against the authorities that the configuration names; every failure is refused
// and logged with its reason.
#pragma once

#include <Poco/Net/InvalidCertificateHandler.h>

namespace sarnel::poco {

class SSLCertificateHandler : public Poco::Net::InvalidCertificateHandler {
  public:
    explicit SSLCertificateHandler(bool handleErrorsOnServerSide);
    ~SSLCertificateHandler() override;
    void onInvalidCertificate(const void* sender,
                              Poco::Net::VerificationErrorArgs& errorCert) override;
};

// Registers the handler under the name "SSLCertificateHandler" once per process.
void registerCertificateHandler();

}  // namespace sarnel::poco
