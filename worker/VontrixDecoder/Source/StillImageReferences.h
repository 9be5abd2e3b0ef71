// The project's reference still images for the still-image check, read from local image files
// and scaled to the stream's picture size.
#pragma once

#include <vector>

#include "checks/StillImageCheck.h"

struct WorkerDecoder;

// Reads every reference the project names (reference i from path i; empty paths and files that
// cannot be read stay unloaded, the latter logged). 0, or the result of the project query.
int vontrix_load_still_image_ref_picture(const WorkerDecoder* d, int width, int height,
                                         std::vector<StillImagePlanes>& out);
