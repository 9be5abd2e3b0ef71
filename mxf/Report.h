// The XML report of one MXF file: file structure, clip and tracks, descriptors and checks.
#pragma once

#include "MxfFile.h"
#include "XmlWriter.h"

#include <string>

namespace mxf {

struct ReportOptions {
    bool as11 = false;           // AS-11 and UK DPP descriptive metadata
    bool checkComplete = false;  // the index table completeness check
    std::string textOutPrefix;   // write text-based metadata objects to <prefix>_<i>.xml|.txt
};

// Returns false when a text object could not be written out.
bool writeReport(const MxfFile& file, const std::string& path, const ReportOptions& options,
                 XmlWriter& xml);

// hh:mm:ss:ff of a frame count at a rounded frame rate ("hh:mm:ss;ff" when drop frame)
std::string timecodeText(std::int64_t frames, std::uint32_t roundedRate, bool dropFrame);

}  // namespace mxf
