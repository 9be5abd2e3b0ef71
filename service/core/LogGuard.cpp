/*
 * Wraps the channels of the existing loggers so that each message is masked, then flattened to one
 * line, before it reaches the real channel. Installing the guards can be repeated, since a channel
 * that is already a guard is left alone.
 */
#include "core/LogGuard.h"

#include "core/LogText.h"
#include "core/SecretMask.h"

#include <Poco/Logger.h>

#include <map>
#include <vector>

namespace sarnel::core {

void GuardedChannel::log(const Poco::Message& message) {
    const std::string text = singleLine(maskSecretText(message.getText()));
    // The message is const and may be shared, so a changed text goes into a copy, which keeps the
    // source, priority and time.
    if (text == message.getText()) {
        m_inner->log(message);
        return;
    }
    Poco::Message copy(message);
    copy.setText(text);
    m_inner->log(copy);
}

void guardLogChannels() {
    std::vector<std::string> names;
    Poco::Logger::names(names);
    names.emplace_back("");  // the root logger
    // Loggers that share a channel share its guard.
    std::map<Poco::Channel*, Poco::Channel::Ptr> guards;
    for (const auto& name : names) {
        Poco::Logger& logger = Poco::Logger::get(name);
        Poco::Channel::Ptr channel = logger.getChannel();
        if (!channel || dynamic_cast<GuardedChannel*>(channel.get())) continue;
        // The raw pointer is a sound key because the guard keeps its channel alive, so the address
        // cannot be reused during the loop.
        auto& guard = guards[channel.get()];
        if (!guard) guard = new GuardedChannel(channel);
        logger.setChannel(guard);
    }
}

}  // namespace sarnel::core
