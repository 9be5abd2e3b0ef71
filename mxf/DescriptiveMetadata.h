// AS-11 descriptive metadata and text-based metadata objects of the header metadata.
#pragma once

#include "HeaderMetadata.h"
#include "XmlWriter.h"

#include <string>

namespace mxf {

// Writes the "as11" and "text_objects" elements of the clip when the file carries them.
void writeDescriptiveMetadata(const HeaderMetadata& hm, std::int64_t clipDuration,
                              const std::string& textOutPrefix, XmlWriter& xml);

}  // namespace mxf
