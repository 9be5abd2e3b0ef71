// Between the ring and its binding: what the binding knows of the writer, for the readers,
// and the stream a new writer starts.
#pragma once

namespace vontrix::ring {

// True when the projects registered as the ring's writer have lost their workers: that stream
// ends without anyone marking its end.
bool ringWriterGone();

// Starts this process's stream now, unless it has started one: the end mark and the counters
// of an earlier stream are cleared (InputRing.cpp).
void startStream();

}  // namespace vontrix::ring
