#include "projects/VAPIPool.h"

#include "core/Paths.h"
#include "core/util/Utf16.h"
#include "projects/ResultCodes.h"

#include <VontrixAPI.h>

#include <Poco/Logger.h>

#include <algorithm>
#include <array>

namespace sarnel::projects {

VAPIPool& VAPIPool::instance()
{
    static VAPIPool pool;
    return pool;
}

bool VAPIPool::initialize()
{
    auto& logger = Poco::Logger::get("Application");
    // The library reads and writes a buffer of 512 UTF-16 characters.
    const std::u16string folder = util::toUtf16(core::Paths::instance().exeDir());
    std::array<char16_t, 512> buffer{};
    std::copy_n(folder.begin(), std::min(folder.size(), buffer.size() - 1), buffer.begin());
    const int rc = Vontrix_Init_DLL(buffer.data());
    if (rc != VONTRIX_RESULT_OK) {
        logger.error(std::string("Vontrix_Init_DLL () - ERROR: ") + resultCodeName(rc));
        return false;
    }
    return true;
}

void VAPIPool::stop()
{
    m_stopping = true;
    Poco::Logger::get("Application").information("Exiting... closing all open VAPIs");
}

}  // namespace sarnel::projects
