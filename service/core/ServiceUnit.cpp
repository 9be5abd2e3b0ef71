#include "core/ServiceUnit.h"

#include <Poco/Exception.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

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

std::string accountName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) != 0 || !result) return {};
    return result->pw_name;
}

bool accountExists(const std::string& name) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    return getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) == 0 && result;
}

// A name systemd and the account database both take: no blanks, quotes or line ends that
// could add a line to the unit.
bool plainAccountName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '-') return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

// A path in a unit line, quoted; a quote, backslash or line end in it is refused.
std::string quoted(const std::string& path) {
    for (const char c : path)
        if (c == '"' || c == '\\' || c == '\n' || c == '\r')
            throw Poco::InvalidArgumentException(
                "A path of the service unit holds a quote, "
                "backslash or line end",
                path);
    return "\"" + path + "\"";
}

}  // namespace

std::string defaultServiceAccount(const std::string& root) {
    if (::geteuid() != 0) return accountName(::geteuid());
    if (const char* sudoUser = std::getenv("SUDO_USER"))
        if (*sudoUser && std::string(sudoUser) != "root" && accountExists(sudoUser))
            return sudoUser;
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0 && st.st_uid != 0) {
        const std::string owner = accountName(st.st_uid);
        if (!owner.empty()) return owner;
    }
    return "root";
}

void registerServiceUnit(const std::string& unitDirectory, const ServiceUnit& settings) {
    if (!plainAccountName(settings.account) || !accountExists(settings.account))
        throw Poco::InvalidArgumentException(
            "No account named \"" + settings.account +
            "\" exists: name the service's account with --serviceUser=NAME");
    // A folder outside the root must be writable, and named on the command line.
    const auto outside = [&](const std::string& dir) {
        return !dir.empty() && dir.rfind(settings.root, 0) != 0;
    };
    std::string writable = quoted(settings.root);
    std::string start = quoted(settings.executable) + " --root=" + quoted(settings.root);
    if (outside(settings.outDir)) {
        writable += " " + quoted(settings.outDir);
        start += " --out=" + quoted(settings.outDir);
    }
    if (!settings.registryDir.empty()) {
        if (outside(settings.registryDir)) writable += " " + quoted(settings.registryDir);
        start += " --registry=" + quoted(settings.registryDir);
    }
    for (const auto& flag : settings.flags) {
        if (!plainAccountName(flag))
            throw Poco::InvalidArgumentException("An option of the service unit is not plain",
                                                 flag);
        start += " --" + flag;
    }

    const std::string path = unitPath(unitDirectory);
    errno = 0;
    std::ofstream unit(path, std::ios::trunc);
    if (!unit) fail("Cannot write the service unit", path, errno ? errno : EACCES);
    unit << "[Unit]\n"
         << "Description=" << settings.description << "\n"
         << "After=network.target\n\n"
         << "[Service]\n"
         << "Type=simple\n"
         << "User=" << settings.account << "\n"
         << "ExecStart=" << start << "\n"
         << "Restart=on-failure\n"
         << "KillSignal=SIGTERM\n"
         << "UMask=0027\n"
         << "NoNewPrivileges=yes\n"
         << "ProtectSystem=strict\n"
         << "ReadWritePaths=" << writable << "\n"
         << "PrivateTmp=yes\n\n"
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
