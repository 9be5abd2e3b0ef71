#include "DescriptiveMetadata.h"

namespace mxf {

void writeDescriptiveMetadata(const HeaderMetadata&, std::int64_t, const std::string&, XmlWriter&) {
}

}  // namespace mxf
