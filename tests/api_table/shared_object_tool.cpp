// What another process can do to the shared objects of a namespace without the library: make
// them first with a mode of its choosing, rewrite the table's installation folder, or sit on
// the attach locks. Run by the attach tests, also as another user.
// shared_object_tool <namespace> precreate <octal mode> <install dir>
// shared_object_tool <namespace> rewrite <install dir>
// shared_object_tool <namespace> hold-gate|hold-presence <ms>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SharedNames.h"
#include "platform/Utf.h"
#include "vontrix/records.h"

namespace {

using vontrix::platform::sharedObjectName;

int say(const std::string& text, int code) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return code;
}

int openObject(const std::string& base, int flags, mode_t mode) {
    const std::string name = sharedObjectName(base);
    const int fd = shm_open(name.c_str(), flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0) fchmod(fd, mode);  // past the umask
    return fd;
}

VontrixSharedHeader* mapTable(int fd) {
    if (fd < 0 || ftruncate(fd, sizeof(VontrixSharedTable)) != 0) return nullptr;
    void* view =
        mmap(nullptr, sizeof(VontrixSharedTable), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return view == MAP_FAILED ? nullptr : &static_cast<VontrixSharedTable*>(view)->header;
}

void setInstallDir(VontrixSharedHeader* h, const std::string& dir) {
    std::memset(h->install_dir, 0, sizeof h->install_dir);
    vontrix::platform::u16Copy(h->install_dir, VONTRIX_INSTALL_DIR_CHARS,
                               vontrix::platform::utf8ToUtf16(dir));
    h->num_of_slots = VONTRIX_MAX_PROJECTS;
}

int precreate(mode_t mode, const std::string& dir) {
    for (const char* lock : {"attach.gate", "attach.lock"})
        if (openObject(lock, O_RDWR | O_CREAT, mode) < 0) return say("failed", 1);
    VontrixSharedHeader* h = mapTable(openObject("table", O_RDWR | O_CREAT, mode));
    if (h == nullptr) return say("failed", 1);
    setInstallDir(h, dir);
    return say("ok", 0);
}

int rewrite(const std::string& dir) {
    VontrixSharedHeader* h = mapTable(openObject("table", O_RDWR, 0));
    if (h == nullptr) return say("failed", 1);
    setInstallDir(h, dir);
    return say("ok", 0);
}

int hold(const char* base, int operation, int ms) {
    const int fd = openObject(base, O_RDWR | O_CREAT, 0600);
    if (fd < 0 || flock(fd, operation) != 0) return say("failed", 1);
    say("held", 0);
    usleep(static_cast<useconds_t>(ms) * 1000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return say("usage", 2);
    setenv("VONTRIX_SHM_NAMESPACE", argv[1], 1);
    const std::string command = argv[2];
    if (command == "precreate" && argc > 4)
        return precreate(static_cast<mode_t>(std::strtol(argv[3], nullptr, 8)), argv[4]);
    if (command == "rewrite") return rewrite(argv[3]);
    if (command == "hold-gate") return hold("attach.gate", LOCK_EX, std::atoi(argv[3]));
    if (command == "hold-presence") return hold("attach.lock", LOCK_SH, std::atoi(argv[3]));
    return say("usage", 2);
}
