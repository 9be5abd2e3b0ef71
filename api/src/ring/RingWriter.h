// What the ring binding knows of the ring's writer, for the ring's readers.
#pragma once

namespace vontrix::ring {

// True when a project still registered as the ring's writer has lost its worker: that stream
// ends without anyone marking its end.
bool ringWriterGone();

}  // namespace vontrix::ring
