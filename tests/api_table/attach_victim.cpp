// A process of the system that attaches to the table of its namespace: it sets the library up
// with an installation folder, waits until told to go on (a file appears), then creates a
// project, whose format probe starts the worker program of the table's installation folder.
// attach_victim <install dir> <project folder> <go file> <input>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "VontrixAPI.h"
#include "platform/Utf.h"

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    using vontrix::platform::u16Copy;
    using vontrix::platform::utf8ToUtf16;
    char16_t install[512] = {};
    u16Copy(install, 512, utf8ToUtf16(argv[1]));
    std::printf("init %d\n", static_cast<int>(Vontrix_Init_DLL(install)));
    std::fflush(stdout);
    for (int i = 0; i < 2000 && !std::filesystem::exists(argv[3]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    char16_t folder[300] = {};
    u16Copy(folder, 300, utf8ToUtf16(argv[2]));
    const std::u16string input = utf8ToUtf16(argv[4]);
    VontrixProjectInfo info;
    const int32_t rc = Vontrix_Project_Create(input.c_str(), folder, &info, "victim", nullptr,
                                              nullptr, VONTRIX_CREATE_WITH_REUSE);
    std::printf("create %d\n", rc);
    std::fflush(stdout);
    return 0;
}
