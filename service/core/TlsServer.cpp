/*
 * Builds the context that HTTPS connections are accepted with and installs it as Poco's default
 * for servers. Configured paths are resolved first, the credential store is given its two files,
 * the trust sources are loaded, and the certificate and key are then taken back from the store.
 * Because SSLManager keeps the context, nothing is returned, and a failure on the way leaves by
 * exception before the manager is touched.
 */
#include "core/TlsServer.h"

#include "core/Paths.h"
#include "core/ServerCredentials.h"
#include "core/poco/SSLCertificateHandler.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <openssl/ssl.h>

namespace sarnel::core {

namespace {
// Joins by plain concatenation, so root must end with a slash: "/opt/app/" and "certs/server.crt"
// give "/opt/app/certs/server.crt". An empty path stays empty, which lets the caller tell an unset
// key from the root folder.
std::string inRoot(const std::string& root, const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    return root + path;
}
}  // namespace

void setupServerTls(const Poco::Util::AbstractConfiguration& config, const std::string& root) {
    auto& logger = Poco::Logger::get("Application");
    ServerCredentials::instance().setFiles(
        inRoot(root, config.getString(kServerCertificateKey, "certs/server.crt")),
        inRoot(root, config.getString(kServerPrivateKeyKey, "certs/server.key")));

    const std::string caFile = inRoot(root, config.getString(kClientCAFileKey, ""));
    const std::string caFolder = inRoot(root, config.getString(kClientTrustedKey, ""));

    Poco::Net::SSLManager::InvalidCertificateHandlerPtr handler =
        new poco::SSLCertificateHandler(true);
    Poco::Net::Context::Params params;
    params.caLocation = caFile;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.verificationDepth = 9;
    // The system's authorities stay out, so trust comes just from the configured file and folder.
    params.loadDefaultCAs = false;
    params.cipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    // The parameters above carry the file, so the folder is added to the same context directly
    // through OpenSSL, which returns 1 on success.
    if (!caFolder.empty() &&
        SSL_CTX_load_verify_locations(context->sslContext(), nullptr, caFolder.c_str()) != 1)
        throw Poco::IOException("Cannot load the trusted client certificates of " + caFolder);
    // The context takes ownership of the name list, so it is not freed here.
    if (!caFile.empty()) {
        // Tell clients which authorities their certificate must come from.
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(caFile.c_str()))
            SSL_CTX_set_client_CA_list(context->sslContext(), names);
    }
    if (caFile.empty() && caFolder.empty())
        logger.warning(
            std::string("HTTPS: no client certificate authority is configured, so every client "
                        "certificate is refused. Name a PEM file of trusted client CAs with \"") +
            kClientCAFileKey + "\" or a folder of hashed CA certificates with \"" +
            kClientTrustedKey + "\" in " + Paths::instance().exeDir() +
            "SarnelService.properties or in " + Paths::instance().registryDir() +
            "TrelmoService.properties.");

    // Needs the setFiles call above to have named the files.
    context->useCertificate(ServerCredentials::instance().certificate());
    context->usePrivateKey(ServerCredentials::instance().privateKey());
    context->enableExtendedCertificateVerification(false);
    Poco::Net::SSLManager::instance().initializeServer(nullptr, handler, context);
}

}  // namespace sarnel::core
