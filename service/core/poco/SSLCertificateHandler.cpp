/*
 * Turns each verification failure that Poco reports into a refusal with a warning in the log, and
 * offers the class to Poco's handler factory by name.
 */
#include "core/poco/SSLCertificateHandler.h"

#include <Poco/Logger.h>
#include <Poco/Net/CertificateHandlerFactory.h>
#include <Poco/Net/VerificationErrorArgs.h>

namespace sarnel::poco {

SSLCertificateHandler::SSLCertificateHandler(bool handleErrorsOnServerSide)
    : Poco::Net::InvalidCertificateHandler(handleErrorsOnServerSide) {}

SSLCertificateHandler::~SSLCertificateHandler() = default;

void SSLCertificateHandler::onInvalidCertificate(const void*,
                                                 Poco::Net::VerificationErrorArgs& errorCert) {
    // A self-signed certificate is no proof of who the peer is: it is refused like any other.
    errorCert.setIgnoreError(false);
    // Depth 0 is the peer's own certificate and higher numbers are its issuers, so the logged
    // depth and subject show which link of the chain failed.
    Poco::Logger::get("Application")
        .warning("Peer certificate refused [" + errorCert.certificate().subjectName() + "]: " +
                 errorCert.errorMessage() + " (error " + std::to_string(errorCert.errorNumber()) +
                 ", depth " + std::to_string(errorCert.errorDepth()) + ")");
}

void registerCertificateHandler() {
    // The static registrar makes later calls do nothing.
    static Poco::Net::CertificateHandlerFactoryRegistrar registrar(
        "SSLCertificateHandler",
        new Poco::Net::CertificateHandlerFactoryImpl<SSLCertificateHandler>());
}

}  // namespace sarnel::poco
