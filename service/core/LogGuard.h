// The last step before any log channel: every line, whoever writes it, leaves with its secrets
// masked (addresses, secret options) and as one line (control characters escaped).
#pragma once

#include <Poco/Channel.h>

namespace sarnel::core {

class GuardedChannel : public Poco::Channel {
  public:
    explicit GuardedChannel(Poco::Channel::Ptr inner) : m_inner(std::move(inner)) {}
    void open() override { m_inner->open(); }
    void close() override { m_inner->close(); }
    void log(const Poco::Message& message) override;
    void setProperty(const std::string& name, const std::string& value) override {
        m_inner->setProperty(name, value);
    }
    std::string getProperty(const std::string& name) const override {
        return m_inner->getProperty(name);
    }
    Poco::Channel::Ptr inner() const { return m_inner; }

  private:
    Poco::Channel::Ptr m_inner;
};

// Puts a GuardedChannel in front of the channel of every logger that exists now (loggers
// made later take their parent's, guarded, channel). Call after the logging set-up and after
// any change of a logger's channel.
void guardLogChannels();

}  // namespace sarnel::core
