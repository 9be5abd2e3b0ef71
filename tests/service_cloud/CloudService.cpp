#include "CloudService.h"

#include <Poco/JSON/Parser.h>
#include <Poco/UTF8String.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace ct {

CloudService::CloudService() {
    std::ofstream(m_installation.bin() / "SarnelService.properties", std::ios::app)
        << "\nlogging.loggers.aws.level = trace\n";
    m_installation.setRegistry("ListenAddress", "127.0.0.1");
    // moto listens on loopback, which the service reaches only when told so.
    m_installation.setRegistry("OutboundAllowed", "127.0.0.1");
    m_process = std::make_unique<st::ServiceProcess>(m_installation);
    if (!m_process->waitListening())
        throw std::runtime_error("the service did not start: " + m_process->output());
}

CloudService::~CloudService() { EXPECT_EQ(m_process->stop(SIGTERM), 0) << m_process->output(); }

st::Reply CloudService::post(const std::string& body) const {
    return st::httpRequest(m_installation.httpPort(), "POST", "/vapi", body);
}

Poco::JSON::Object::Ptr CloudService::postObject(const std::string& body) const {
    const st::Reply reply = post(body);
    try {
        auto value = Poco::JSON::Parser().parse(reply.body);
        if (value.type() == typeid(Poco::JSON::Object::Ptr))
            return value.extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {}
    ADD_FAILURE() << "reply is no JSON object: [" << reply.body << "]";
    return new Poco::JSON::Object;
}

std::string CloudService::allLogs() const {
    std::string all;
    for (const auto& entry : vt::fs::recursive_directory_iterator(m_installation.root())) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension().string();
        if (ext == ".log" || ext == ".txt" ||
            entry.path().filename().string().find(".log") != std::string::npos)
            all += vt::readFile(entry.path());
    }
    return all + m_process->output();
}

std::string jsonString(const std::string& text) { return "\"" + Poco::UTF8::escape(text) + "\""; }

}  // namespace ct
