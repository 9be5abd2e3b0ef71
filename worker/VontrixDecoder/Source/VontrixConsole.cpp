// VontrixConsole: one worker process per run of a project, started by the API library with
// the project key as its only argument.
#include <cstdio>
#include <cstring>

#include "ApiTestProgram.h"
#include "DebugTestList.h"
#include "DecoderMessageLog.h"
#include "MaskedLog.h"
#include "VontrixConsole.h"
#include "WorkerDecoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr size_t kMaxArgumentChars = 511;  // the argument buffer holds 512 wide characters

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 0;  // the library test-starts the worker this way
    const char* arg = argv[1];
    if (strlen(arg) > kMaxArgumentChars) return 0;
    if (strcmp(arg, "API_TEST_PROGRAM") == 0) return RunApiTestProgram(argc, argv);
    if (strcmp(arg, "DEBUG") == 0) return RunDebugTestList(argc, argv);
    // The key becomes part of file names: only a well-formed project key is used.
    if (!Vontrix_IsValidProjectKey(arg)) return 0;
    // Inputs may be addresses with credentials: FFmpeg's messages name them.
    install_masked_log();
    decoder_main(arg);
    return 0;
}
