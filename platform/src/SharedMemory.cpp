/*
 * Maps a named shared memory object into this process, creating or enlarging it as needed. Opening
 * drops any earlier mapping, then obtains, sizes and maps the object; the members that describe
 * the mapping are set last, so a failed open leaves the instance closed.
 */
#include "platform/SharedMemory.h"

#include "platform/PrivateObject.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vontrix::platform {

SharedMemory::~SharedMemory() { close(); }

bool SharedMemory::open(const std::string& name, size_t size) {
    close();
    m_error.clear();
    bool created = false;
    int fd = openPrivateObject(name, true, &created, &m_refused, &m_error);
    if (fd < 0) return false;

    struct stat st {};
    // A larger object is left alone: one of 4096 bytes opened with size 1024 keeps its length,
    // because shrinking it would cut pages from under other mappings.
    if (fstat(fd, &st) != 0 ||
        (static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        m_error = "shared object " + name + " cannot be sized";
        ::close(fd);
        return false;
    }
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);  // the mapping keeps the object
    if (view == MAP_FAILED) {
        m_error = "shared object " + name + " cannot be mapped";
        return false;
    }
    m_data = view;
    m_size = size;
    m_created = created;
    return true;
}

void SharedMemory::close() {
    // munmap needs the mapped length, so m_size is cleared only afterwards; a repeated close finds
    // null and unmaps nothing.
    if (m_data != nullptr) munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    m_created = false;
}

bool SharedMemory::remove(const std::string& name) { return shm_unlink(name.c_str()) == 0; }

}  // namespace vontrix::platform
