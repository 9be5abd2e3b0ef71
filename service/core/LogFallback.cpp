/*
 * Tests the file of each named file channel before logging is set up and rewrites the
 * configuration of those that fail, so that the logging set-up later builds a console channel
 * under the same name. The channel's other settings stay in the configuration, and the replacement
 * class drops those it has no use for.
 */
#include "core/LogFallback.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/Instantiator.h>
#include <Poco/LoggingFactory.h>
#include <Poco/String.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace sarnel::core {

namespace {

constexpr const char* kFallbackClass = "SarnelConsoleFallbackChannel";

// The console, accepting (and ignoring) what the properties file sets for a file channel:
// path, rotation, archive, purge and the like.
class ConsoleFallbackChannel : public Poco::ConsoleChannel {
  public:
    // The base class throws on a property it does not know, so file settings must stop here
    // instead of being passed on.
    void setProperty(const std::string& name, const std::string& value) override {
        if (Poco::icompare(name, "formatter") == 0 || Poco::icompare(name, "pattern") == 0)
            Poco::ConsoleChannel::setProperty(name, value);
    }
};

// Tries the real open instead of reading permission bits. Existing content is kept, and a missing
// file is created and stays behind empty.
bool appendable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

std::vector<std::string> redirectUnwritableLogs(Poco::Util::AbstractConfiguration& config,
                                                const std::vector<std::string>& channels) {
    // Registering the same class name twice throws, so repeated calls must not reach the
    // registration again.
    static std::once_flag registered;
    std::call_once(registered, [] {
        Poco::LoggingFactory::defaultFactory().registerChannelClass(
            kFallbackClass, new Poco::Instantiator<ConsoleFallbackChannel, Poco::Channel>);
    });
    std::vector<std::string> unwritable;
    for (const std::string& name : channels) {
        const std::string prefix = "logging.channels." + name + ".";
        if (config.getString(prefix + "class", "") != "FileChannel") continue;
        const std::string path = config.getString(prefix + "path", "");
        if (path.empty() || appendable(path)) continue;
        // A channel listed twice is reported once, since its class no longer matches on the second
        // pass.
        config.setString(prefix + "class", kFallbackClass);
        unwritable.push_back(path);
    }
    return unwritable;
}

}  // namespace sarnel::core
