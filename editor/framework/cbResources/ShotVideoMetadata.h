// The video format of a shot or of a capture: format and frame-rate code.
#pragma once

#include "FrameRate.h"
#include "VideoFormat.h"

struct ShotVideoMetadata {
    Cb::Image::Video::Format format = Cb::Image::Video::eFormatUnknown;
    Cb::FrameRate frameRate = Cb::eFrameRateUnknown;

    bool isInterlaced() const { return Cb::Image::Video::Interface::isInterlaced(format); }
};
