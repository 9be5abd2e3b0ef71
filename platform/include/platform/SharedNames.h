// Names of the shared objects of this installation. Every name carries the namespace taken
// from the environment variable VONTRIX_SHM_NAMESPACE (unset: one set per machine), so that
// tests and several installations never share a table.
#pragma once

#include <string>
#include <string_view>

namespace vontrix::platform {

// "/vontrix.<namespace>.<base>", or "/vontrix.<base>" without a namespace. Characters of the
// namespace other than letters, digits, '-', '_' and '.' become '_'.
std::string sharedObjectName(std::string_view base);

}  // namespace vontrix::platform
