// The format probe of a new project and the search for an earlier project of the same input.
#pragma once

#include <cstdint>
#include <string>

#include "vontrix/records.h"

namespace vontrix::project {

// Looks through folder's project files for a project of the same input format (compared in
// order) that no frame-store run holds. On success newInfo has taken over the found project's
// sub-stream GUIDs and format key, found holds its record, and the result is true.
bool findReusableProjectFile(const std::string& folder, VontrixProjectInfo& newInfo,
                             VontrixProjectInfo& found);

}  // namespace vontrix::project
