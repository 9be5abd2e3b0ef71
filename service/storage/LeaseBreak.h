// Lease breaks for the readiness watchers: the kernel tells a lease holder by a signal when
// another process opens the file. Its default (SIGIO) ends the program, so breaks arrive on a
// signal of our own and are only counted.
#pragma once

#include <cstdint>

namespace sarnel::storage {

// The signal to hand to F_SETSIG before a lease is taken; installs the counting handler once.
int leaseBreakSignal();

// Lease breaks seen by this process so far.
std::uint64_t leaseBreaks();

}  // namespace sarnel::storage
