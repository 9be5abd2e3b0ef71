/*
 * Deletes a folder with all its contents; false means an S3 path, for which nothing is attempted.
 */
#include "storage/RemoveFolder.h"

#include "core/VAPIException.h"
#include "storage/S3Url.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

namespace sarnel::storage {

bool removeFolder(const std::string& path) {
    auto& logger = Poco::Logger::get("Application");
    if (isS3Url(path)) {
        logger.debug("Directory removal not supported for cloud sources");
        return false;
    }
    try {
        Poco::File folder(path);
        if (folder.exists()) {
            folder.remove(true);
        } else {
            // A missing folder is the wanted end state, so it is logged and still returns true.
            logger.warning("Dir does not exists:[" + path + "].");
        }
    } catch (const Poco::Exception& e) {
        logger.information("exception removing dir " + path + " : " + e.displayText());
        // Keeps the code and text, so callers see file system failures as VAPIException.
        throw core::VAPIException(e.code(), e.displayText());
    }
    return true;
}

}  // namespace sarnel::storage
