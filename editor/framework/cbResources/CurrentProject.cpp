/*
 * Holds one output format for the whole process; both functions copy it under the mutex, so a
 * reader gets a matching format and frame rate.
 */
#include "CurrentProject.h"

#include <mutex>

namespace Cb {
namespace {

std::mutex g_mutex;
ShotVideoMetadata g_output{Image::Video::eFormat1080p25, eFrameRate25};  // guarded by g_mutex

}  // namespace

ShotVideoMetadata CurrentProject::getOutputImageFormat() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_output;
}

void CurrentProject::setOutputImageFormat(const ShotVideoMetadata& format) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_output = format;
}

}  // namespace Cb
