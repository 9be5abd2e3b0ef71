#include "service_client.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <thread>
#include <vector>

namespace vt {

namespace {

const st::Installation& configured(
    const st::Installation& installation,
    const std::vector<std::pair<std::string, std::string>>& registry) {
    for (const auto& [key, value] : registry) installation.setRegistry(key, value);
    return installation;
}

}  // namespace

ProjectService::ProjectService(const std::vector<std::pair<std::string, std::string>>& registry)
    : m_process(configured(m_installation, registry)) {
    if (!m_process.waitListening())
        throw std::runtime_error("the service did not start: " + m_process.output() +
                                 "\nits log:\n" + m_installation.log());
}

// A clean end also means no sanitizer report and every project closed in time.
ProjectService::~ProjectService() { EXPECT_EQ(m_process.stop(SIGTERM), 0) << m_process.output(); }

Poco::Dynamic::Var ProjectService::post(const std::string& body) {
    const st::Reply reply = st::httpRequest(m_installation.httpPort(), "POST", "/vapi", body);
    EXPECT_EQ(reply.status, 200) << body;
    try {
        return Poco::JSON::Parser().parse(reply.body);
    } catch (const Poco::Exception&) {
        ADD_FAILURE() << "reply is not JSON: [" << reply.body << "] for " << body;
        return {};
    }
}

st::Reply ProjectService::postRaw(const std::string& body) {
    return st::httpRequest(m_installation.httpPort(), "POST", "/vapi", body);
}

Poco::JSON::Object::Ptr ProjectService::postObject(const std::string& body) {
    const Poco::Dynamic::Var reply = post(body);
    if (reply.type() == typeid(Poco::JSON::Object::Ptr))
        return reply.extract<Poco::JSON::Object::Ptr>();
    ADD_FAILURE() << "reply is not an object: " << reply.toString() << " for " << body;
    return new Poco::JSON::Object;
}

Poco::JSON::Object::Ptr ProjectService::waitForProgressEnd(const std::string& request,
                                                           std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    Poco::JSON::Object::Ptr reply;
    do {
        reply = postObject(request);
        if (reply->optValue<std::string>("progress_status", "") != "analyzing") return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return reply;
}

}  // namespace vt
