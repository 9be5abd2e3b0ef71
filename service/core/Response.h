// Base of every API reply: a reference-counted object that writes its JSON document on the
// request's reply stream. The plain reply answers actions that only succeed or fail.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/JSON/PrintHandler.h>
#include <Poco/RefCountedObject.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace sarnel::core {

class Response : public Poco::RefCountedObject {
  public:
    explicit Response(std::ostream& reply);

    // Writes the reply's body; the front end calls it once.
    virtual void write();

    // The compact JSON writer on the reply stream, for handlers that write their own document.
    Poco::JSON::Handler& jsonHandler() { return m_json; }
    std::int32_t result() const { return m_result; }

  protected:
    ~Response() override = default;
    std::ostream& replyStream() { return m_reply; }

    std::int32_t m_result = 0;        // 0, or the error code of an error reply
    std::ostream& m_reply;            // the request's reply stream, not owned
    Poco::JSON::PrintHandler m_json;  // compact output, strings quoted and escaped
};

using ResponsePtr = Poco::AutoPtr<Response>;

// Answers Start: {"result":0}, with "warnings" (texts) when something the request asked for
// was left out, such as a refused threshold rule.
class ResponseStart : public Response {
  public:
    using Response::Response;
    void write() override;
    void setWarnings(std::vector<std::string> warnings) { m_warnings = std::move(warnings); }

  private:
    std::vector<std::string> m_warnings;
};

// Replies whose payload the handler writes itself through jsonHandler() (or, for binary data,
// straight into the reply stream); write adds nothing.
class ResponseGetFileInfo2 : public Response {
  public:
    using Response::Response;
    void write() override {}
};

class ResponseGetGenericInfo : public Response {
  public:
    using Response::Response;
    void write() override {}
};

class ResponseGetBinaryData : public Response {
  public:
    using Response::Response;
    void write() override {}
    std::ostream& stream() { return replyStream(); }
};

}  // namespace sarnel::core
