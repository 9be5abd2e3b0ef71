// A named POSIX shared-memory object mapped read/write into this process.
#pragma once

#include <cstddef>
#include <string>

namespace vontrix::platform {

class SharedMemory {
  public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens the object, or creates it with mode 0600, makes it at least size bytes long and
    // maps size bytes. An object of another user, or one open to group or others, is refused.
    // False when any step fails (nothing stays open then; error() says why).
    bool open(const std::string& name, size_t size);

    // Unmaps the view.
    void close();

    void* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool created() const { return m_created; }  // this process made the object
    bool refused() const { return m_refused; }  // the last open met a foreign object
    const std::string& error() const { return m_error; }

    // Removes the name; processes that have it mapped keep their view.
    static bool remove(const std::string& name);

  private:
    void* m_data = nullptr;
    size_t m_size = 0;
    bool m_created = false;
    bool m_refused = false;
    std::string m_error;
};

}  // namespace vontrix::platform
