// Opens a JSON object or array on a Poco JSON handler and closes it when the scope ends, also
// while an exception passes, so that a writer never leaves a document open.
#pragma once

#include <Poco/JSON/Handler.h>

#include <string>

namespace sarnel::core {

class JsonObjectScope {
  public:
    explicit JsonObjectScope(Poco::JSON::Handler& h) : m_h(h) { m_h.startObject(); }
    JsonObjectScope(Poco::JSON::Handler& h, const std::string& key) : m_h(h) {
        m_h.key(key);
        m_h.startObject();
    }
    ~JsonObjectScope() { m_h.endObject(); }
    JsonObjectScope(const JsonObjectScope&) = delete;
    JsonObjectScope& operator=(const JsonObjectScope&) = delete;

  private:
    Poco::JSON::Handler& m_h;
};

class JsonArrayScope {
  public:
    explicit JsonArrayScope(Poco::JSON::Handler& h) : m_h(h) { m_h.startArray(); }
    JsonArrayScope(Poco::JSON::Handler& h, const std::string& key) : m_h(h) {
        m_h.key(key);
        m_h.startArray();
    }
    ~JsonArrayScope() { m_h.endArray(); }
    JsonArrayScope(const JsonArrayScope&) = delete;
    JsonArrayScope& operator=(const JsonArrayScope&) = delete;

  private:
    Poco::JSON::Handler& m_h;
};

}  // namespace sarnel::core
