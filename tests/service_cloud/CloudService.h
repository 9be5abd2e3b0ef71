// The real service in an installation of its own with "aws.log" at trace, talking to a moto.
#pragma once

#include "MotoServer.h"
#include "ServiceProcess.h"

#include <Poco/JSON/Object.h>

#include <memory>
#include <string>

namespace ct {

class CloudService {
  public:
    CloudService();
    ~CloudService();
    // POSTs the body to /vapi; the reply as it came.
    st::Reply post(const std::string& body) const;
    // The reply parsed as a JSON object (empty object when it is none; the test fails).
    Poco::JSON::Object::Ptr postObject(const std::string& body) const;
    // Every file the service wrote below the installation (logs and project folders) joined.
    std::string allLogs() const;
    const st::Installation& installation() const { return m_installation; }

  private:
    st::Installation m_installation;
    std::unique_ptr<st::ServiceProcess> m_process;
};

// The JSON text of a string value (quotes and escapes), for bodies that carry credentials texts.
std::string jsonString(const std::string& text);

}  // namespace ct
