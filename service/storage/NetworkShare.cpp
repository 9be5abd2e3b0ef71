/*
 * Checks that the network share behind a request's path is mounted, and fails the request with
 * ENOENT if it is not. The source and destination functions pick the path and account from the
 * request, and connectNetworkShare() turns the path into a folder and looks it up in the mount
 * table.
 */
#include "storage/NetworkShare.h"

#include "core/Request.h"
#include "core/SecretMask.h"
#include "core/VAPIException.h"
#include "storage/FilePaths.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sarnel::storage {

namespace {

constexpr const char* kSource = "NetworkShare";

// Undoes the octal escapes (\040 for a blank) of a mount table field.
std::string unescapeMountField(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                // For example, "my\040share" becomes "my share": 040 in octal is 32, the blank. A
                // backslash without three octal digits after it is kept.
                text += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

}  // namespace

bool isMountPoint(const std::string& folder) {
    std::error_code ec;
    // The table lists resolved paths, so links in the folder are resolved before comparing. A
    // folder that does not exist is no mount point.
    const auto canonical = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        // The whole path must match: a folder below a mount point gives false.
        if (unescapeMountField(mountPoint) == canonical.string()) return true;
    }
    return false;
}

void connectNetworkShare(const std::string& user, const std::string& password,
                         const std::string& path, const core::Request& request) {
    const auto share = shareOf(path);
    if (!share) return;
    auto& logger = request.logger();
    if (isMountPoint(shareFolder(*share, pathSettings()))) {
        if (logger.debug())
            logger.debug("Connected to [" + share->unc() + "\\]", kSource, __LINE__);
        return;
    }
    // This text goes to the caller in the exception, so it names the share but not the account.
    const std::string message = "network share " + share->unc() + " is not mounted";
    // Account names are credentials too: neither part reaches the log.
    logger.error("user " + (user.empty() ? std::string("[NOT SET]") : core::kMaskedSecret) + ":" +
                     (password.empty() ? "[NOT SET]" : core::kMaskedSecret) +
                     " - " + message,
                 kSource, __LINE__);
    throw core::VAPIException(ENOENT, message);
}

void connectSourceShare(const core::Request& request) {
    if (request.isRepositoryType(core::RepositoryType::S3, false)) return;
    // Without a user name the source share is not checked, even when it is not mounted; the
    // destination has no such exception.
    if (request.username().empty()) return;
    const std::string& path =
        request.repositoryRoot().empty() ? request.filename() : request.repositoryRoot();
    connectNetworkShare(request.username(), request.password(), path, request);
}

void connectDestinationShare(const core::Request& request) {
    connectNetworkShare(request.dstUsername(), request.dstPassword(), request.dstFilename(),
                        request);
}

}  // namespace sarnel::storage
