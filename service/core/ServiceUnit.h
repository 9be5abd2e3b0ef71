// Registers the service with systemd (a unit file) and removes it again.
#pragma once

#include <string>
#include <vector>

namespace sarnel::core {

inline constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system/";
inline constexpr const char* kUnitFileName = "SarnelService.service";

struct ServiceUnit {
    std::string executable;          // the program's full path
    std::string root;                // the installation root, written (with the output folder)
    std::string outDir;              // the output folder; empty: the root's own
    std::string registryDir;         // the registry layers' folder; empty: the root's own
    std::vector<std::string> flags;  // options without value the service was given ("masternode")
    std::string account;             // the account the service runs as
    std::string description;         // the unit's description
};

// The account a unit runs the service as when none is named: the invoking user, or for root
// the user sudo was called by, else the owner of the installation root. Root only when
// nothing else is known.
std::string defaultServiceAccount(const std::string& root);

// Writes the unit file: its command line starts the program with every folder and option of
// the registering command, made absolute. The service runs as the unit's account, without new
// privileges, with a private /tmp and a read-only system except the root and output folders. Throws
// Poco::Exception with a message that says what to do when it is not permitted or the
// account does not exist.
void registerServiceUnit(const std::string& unitDirectory, const ServiceUnit& unit);
// Removes the unit file; throws as above.
void unregisterServiceUnit(const std::string& unitDirectory);

}  // namespace sarnel::core
