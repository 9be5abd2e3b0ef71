/*
 * Gives the service its outgoing HTTP and HTTPS access, both as plain streams and as client
 * sessions. Both routes first run a one-time setup that registers the stream factories and a
 * verifying TLS client context. The outbound guard is applied to the URL text before a stream is
 * opened, and to the resolved address when a session connects. The two text helpers decide what
 * counts as a web address and normalise it.
 */
#include "core/UrlStreams.h"

#include "core/OutboundGuard.h"
#include "core/VAPIException.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPSStreamFactory.h>
#include <Poco/Net/HTTPStreamFactory.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/String.h>
#include <Poco/URIStreamOpener.h>

#include <algorithm>

namespace sarnel::core {

namespace {

// Must run once per process, since the opener throws when a scheme is registered a second time.
// The opener takes ownership of the HTTPS factory.
void initUrlStreams() {
    Poco::Net::HTTPStreamFactory::registerFactory();
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
    params.verificationDepth = 9;
    params.loadDefaultCAs = true;
    params.cipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    // Turns on the check that the certificate matches the host name, in addition to the check of
    // its chain.
    context->enableExtendedCertificateVerification(true);
    Poco::Net::SSLManager::instance().initializeClient(
        nullptr, new Poco::Net::RejectCertificateHandler(false), context);
    Poco::URIStreamOpener::defaultOpener().registerStreamFactory("https",
                                                                 new Poco::Net::HTTPSStreamFactory);
}

// The session resolves the host itself; the address it is about to connect is checked, so a
// name that resolves differently between a check and the connection cannot slip through.
template <class Session>
class CheckedSession : public Session {
  public:
    using Session::Session;

  protected:
    void connect(const Poco::Net::SocketAddress& address) override {
        // The guard sees the resolved IP address and port, while the message quotes the host name
        // the session was created with.
        if (!outboundAllowed(address.host(), address.port()))
            throw VAPIException(kOutboundRefusedCode,
                                "Address not allowed: [" + Session::getHost() +
                                    "] is loopback, link-local or this machine's own address");
        Session::connect(address);
    }
};

}  // namespace

std::unique_ptr<Poco::Net::HTTPClientSession> checkedHttpSession(const Poco::URI& uri) {
    // An HTTPS session created without a context takes the manager's default client context, so
    // the setup has to come first.
    urlStreamsReady();
    // Any scheme other than "https" gets a plain HTTP session; callers that need a web address
    // test it beforehand.
    if (Poco::icompare(uri.getScheme(), "https") == 0)
        return std::make_unique<CheckedSession<Poco::Net::HTTPSClientSession>>(uri.getHost(),
                                                                               uri.getPort());
    return std::make_unique<CheckedSession<Poco::Net::HTTPClientSession>>(uri.getHost(),
                                                                          uri.getPort());
}

void urlStreamsReady() {
    // Initialisation of a local static runs once even when threads arrive together; the others
    // wait until it is done. The comma expression merely turns the void call into a value.
    static const bool ready = (initUrlStreams(), true);
    (void)ready;
}

std::unique_ptr<std::istream> openUrlStream(const std::string& address) {
    // The result is not used, so a refusal has to arrive as an exception, before any connection is
    // made.
    checkOutboundUrl(address);
    urlStreamsReady();
    return std::unique_ptr<std::istream>(Poco::URIStreamOpener::defaultOpener().open(address));
}

// A path such as "/media/a.mov" parses but has no scheme, so the answer is false; text that does
// not parse gives false too, not an exception.
bool isHttpUrl(const std::string& text) {
    if (text.empty()) return false;
    try {
        Poco::URI uri(text);
        return Poco::icompare(uri.getScheme(), "http") == 0 ||
               Poco::icompare(uri.getScheme(), "https") == 0;
    } catch (const Poco::SyntaxException&) {
        return false;
    }
}

Poco::URI toHttpUri(const std::string& text) {
    if (!isHttpUrl(text)) return {};
    std::string copy = text;
    std::replace(copy.begin(), copy.end(), '\\', '/');
    try {
        return Poco::URI(copy);
    } catch (const Poco::SyntaxException&) {
        return {};
    }
}

}  // namespace sarnel::core
