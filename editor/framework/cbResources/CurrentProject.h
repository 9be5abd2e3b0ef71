// The editor's current project, as far as capture needs it: its output format.
#pragma once

#include "ShotVideoMetadata.h"

namespace Cb {

class CurrentProject {
  public:
    static ShotVideoMetadata getOutputImageFormat();
    // what opening a project sets; progressive 25 until then
    static void setOutputImageFormat(const ShotVideoMetadata& format);
};

}  // namespace Cb
