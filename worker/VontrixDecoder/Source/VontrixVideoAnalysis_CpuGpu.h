// The video checks' side of the picture queue: the analysis threads that the reading thread
// starts (start_video_analysis_threads in AnalysisSeam.h) and joins at the end of the run.
// Frames go through the check engine on the CPU and leave, in picture order, for the video
// result files.
#pragma once

struct WorkerDecoder;
struct InputState;

// Engine settings and pool sizes of the run, as the checks take them from the project.
struct VideoAnalysisConfig;
VideoAnalysisConfig VideoAnalysisConfigOf(const WorkerDecoder& d, const InputState& is);
