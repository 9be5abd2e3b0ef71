#include "core/ServiceUnit.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sarnel::core {

namespace {

std::string unitPath(const std::string& directory) {
    std::string dir = directory.empty() ? kDefaultUnitDirectory : directory;
    if (dir.back() != '/') dir += '/';
    return dir + kUnitFileName;
}

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    std::string message = what + " " + path + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM || error == EROFS)
        message +=
            ". Run the command as root (for example with sudo) to change the system's services.";
    throw Poco::IOException(message);
}

}  // namespace

void registerServiceUnit(const std::string& unitDirectory, const std::string& executable,
                         const std::string& root, const std::string& description) {
    const std::string path = unitPath(unitDirectory);
    errno = 0;
    std::ofstream unit(path, std::ios::trunc);
    if (!unit) fail("Cannot write the service unit", path, errno ? errno : EACCES);
    unit << "[Unit]\n"
         << "Description=" << description << "\n"
         << "After=network.target\n\n"
         << "[Service]\n"
         << "Type=simple\n"
         << "ExecStart=\"" << executable << "\" --root=\"" << root << "\"\n"
         << "Restart=on-failure\n"
         << "KillSignal=SIGTERM\n\n"
         << "[Install]\n"
         << "WantedBy=multi-user.target\n";
    unit.close();
    if (!unit) fail("Cannot write the service unit", path, errno ? errno : EIO);
}

void unregisterServiceUnit(const std::string& unitDirectory) {
    const std::string path = unitPath(unitDirectory);
    if (std::remove(path.c_str()) != 0) fail("Cannot remove the service unit", path, errno);
}

}  // namespace sarnel::core
