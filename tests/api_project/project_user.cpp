// A second process of the system that uses projects of the shared table, for the tests that
// need several processes: it answers on stdout.
// project_user create <input> <folder> <name>      one Create with format probe
// project_user pairs <key> <folder> <count> <go>   Open/Terminate pairs once <go> exists
// project_user hold <key> <folder>                 Open, then stay until killed
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "VontrixAPI.h"
#include "platform/Utf.h"

namespace {

struct Folder {
    char16_t text[300] = {};
    explicit Folder(const char* folder) {
        vontrix::platform::u16Copy(text, 300, vontrix::platform::utf8ToUtf16(folder));
    }
};

void say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

int create(const char* input, const char* folder, const char* name) {
    Folder f(folder);
    const std::u16string in = vontrix::platform::utf8ToUtf16(input);
    VontrixProjectInfo info;
    say("create " + std::to_string(Vontrix_Project_Create(in.c_str(), f.text, &info, name, nullptr,
                                                          nullptr, VONTRIX_CREATE_WITH_REUSE)));
    return 0;
}

// Counts the answers that a process holding one use of an open project must get.
int pairs(const char* key, const char* folder, int count, const char* go) {
    for (int i = 0; i < 2000 && !std::filesystem::exists(go); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int unexpected = 0;
    std::string first;
    for (int i = 0; i < count; ++i) {
        Folder f(folder);
        VontrixProjectInfo info;
        const int32_t opened = Vontrix_Project_Open(key, f.text, &info);
        const int32_t ended = Vontrix_Project_Terminate(key);
        if (opened != VONTRIX_RESULT_OK ||
            ended != VONTRIX_RESULT_ERROR_PROJECT_IN_USE_BY_OTHER_PROCESS) {
            if (unexpected++ == 0)
                first = " first: open " + std::to_string(opened) + " terminate " +
                        std::to_string(ended);
        }
    }
    say("unexpected " + std::to_string(unexpected) + first);
    return 0;
}

int hold(const char* key, const char* folder) {
    Folder f(folder);
    VontrixProjectInfo info;
    say("open " + std::to_string(Vontrix_Project_Open(key, f.text, &info)));
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "create" && argc > 4) return create(argv[2], argv[3], argv[4]);
    if (command == "pairs" && argc > 5) return pairs(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
    if (command == "hold" && argc > 3) return hold(argv[2], argv[3]);
    return 2;
}
