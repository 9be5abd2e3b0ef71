// Frame CIE images measured as the stream's CIE map is: with the run's colour tables (their
// primaries, transfer and depth) through the check engine's chromaticity count.
#pragma once

struct WorkerDecoder;

// Sets the frame images' CIE measure for this run (tables of a depth not yet built are built
// from the project's settings).
void use_run_tables_for_frame_cie(WorkerDecoder* d);
