#include "core/SarnelRegistryConfiguration.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

namespace sarnel::core {

SarnelRegistryConfiguration::SarnelRegistryConfiguration(std::string path, bool writeable)
    : m_path(std::move(path)), m_writeable(writeable)
{
    if (Poco::File(m_path).exists())
        load(m_path);
}

void SarnelRegistryConfiguration::setRaw(const std::string& key, const std::string& value)
{
    if (!m_writeable)
        throw Poco::InvalidAccessException("The configuration layer is read-only", key);
    PropertyFileConfiguration::setRaw(key, value);
    save(m_path);
}

void SarnelRegistryConfiguration::removeRaw(const std::string& key)
{
    if (!m_writeable)
        throw Poco::InvalidAccessException("The configuration layer is read-only", key);
    PropertyFileConfiguration::removeRaw(key);
    save(m_path);
}

}  // namespace sarnel::core
