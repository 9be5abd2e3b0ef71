#include "core/SarnelRegistryConfiguration.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

namespace sarnel::core {

SarnelRegistryConfiguration::SarnelRegistryConfiguration(std::string path, bool writeable)
    : m_path(std::move(path)), m_writeable(writeable) {
    Poco::File file(m_path);
    if (!file.exists()) return;
    // Poco reads a folder or an unreadable file as an empty one: that must not pass unnoticed.
    if (!file.isFile() || !file.canRead())
        throw Poco::OpenFileException("Cannot read the configuration file", m_path);
    load(m_path);
}

void SarnelRegistryConfiguration::setRaw(const std::string& key, const std::string& value) {
    if (!m_writeable)
        throw Poco::InvalidAccessException("The configuration layer is read-only", key);
    PropertyFileConfiguration::setRaw(key, value);
    save(m_path);
}

void SarnelRegistryConfiguration::removeRaw(const std::string& key) {
    if (!m_writeable)
        throw Poco::InvalidAccessException("The configuration layer is read-only", key);
    PropertyFileConfiguration::removeRaw(key);
    save(m_path);
}

}  // namespace sarnel::core
