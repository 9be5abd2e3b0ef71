// Registers the service with systemd (a unit file) and removes it again.
#pragma once

#include <string>

namespace sarnel::core {

inline constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system/";
inline constexpr const char* kUnitFileName = "SarnelService.service";

// Writes the unit file that starts the executable with the given root. Throws
// Poco::Exception with a message that says what to do when it is not permitted.
void registerServiceUnit(const std::string& unitDirectory, const std::string& executable,
                         const std::string& root, const std::string& description);
// Removes the unit file; throws as above.
void unregisterServiceUnit(const std::string& unitDirectory);

}  // namespace sarnel::core
