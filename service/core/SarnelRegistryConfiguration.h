// A configuration layer that stands in for one registry key: a properties file in the
// registry folder. A missing file is an empty layer; a file that cannot be read fails.
#pragma once

#include <Poco/Util/PropertyFileConfiguration.h>

#include <string>

namespace sarnel::core {

class SarnelRegistryConfiguration : public Poco::Util::PropertyFileConfiguration {
  public:
    // writeable: values set through the layer are saved to the file.
    SarnelRegistryConfiguration(std::string path, bool writeable);

  protected:
    ~SarnelRegistryConfiguration() override = default;
    void setRaw(const std::string& key, const std::string& value) override;
    void removeRaw(const std::string& key) override;

  private:
    std::string m_path;
    bool m_writeable;
};

}  // namespace sarnel::core
