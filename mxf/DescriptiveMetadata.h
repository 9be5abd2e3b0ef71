// AS-11 descriptive metadata and text-based metadata objects of the header metadata.
#pragma once

#include "HeaderMetadata.h"
#include "XmlWriter.h"

#include <string>

namespace mxf {

// What the clip gives the descriptive metadata: its rate and the material start timecode.
struct DmContext {
    std::uint32_t roundedRate = 0;  // frames per second of the clip's timecode
    bool dropFrame = false;
    std::int64_t startFrames = 0;  // material start timecode as a frame count
    bool as11 = false;             // print the "as11" element
    std::string textOutPrefix;     // write each text object to <prefix>_<i>.xml|.txt
};

// Writes the "as11" (when asked and found) and "text_objects" elements of the clip. Returns
// false when a text object could not be written out.
bool writeDescriptiveMetadata(const HeaderMetadata& hm, const DmContext& ctx, XmlWriter& xml);

}  // namespace mxf
