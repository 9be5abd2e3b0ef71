// The in-process Java VM that runs the IMF analyser: loaded by dlopen on first use, so that a
// missing Java runtime never stops the service; any request thread calls static methods of the
// analyser through it.
#pragma once

#include <jni.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sarnel::inspection {

struct JavaVmOptions {
    std::string library;  // libjvm.so tried first; then the plain name by the loader's search
    std::vector<std::string> classPath;  // jars and folders, in order
};

// A static Java method returning String[] or String[][]; its id is looked up once per process and
// kept, also when the look-up failed.
struct JavaStaticMethod {
    const char* className;
    const char* name;
    const char* signature;
    std::once_flag once{};
    jmethodID id = nullptr;
};

// One call's answer: each element of the returned array as a row (a String element is a row of
// one).
using JavaRows = std::vector<std::vector<std::string>>;

class JavaVm {
  public:
    // The process-wide VM, started on the first call from the "ImfJvmLibrary" setting (default
    // <root>/photon/jre/lib/server/libjvm.so) and the analyser's class path.
    static JavaVm& instance();

    // Starts a VM from these options; a failed start is final for this object.
    explicit JavaVm(const JavaVmOptions& options);
    JavaVm(const JavaVm&) = delete;
    JavaVm& operator=(const JavaVm&) = delete;

    bool loaded() const { return m_vm != nullptr; }
    // The Java home handed to the VM: two folders above the loaded library's folder.
    const std::string& javaHome() const { return m_javaHome; }

    // Calls method(path[, flag]) on the calling thread; nullopt on any failure (logged).
    std::optional<JavaRows> call(JavaStaticMethod& method, const std::string& path,
                                 std::optional<bool> flag = std::nullopt) const;

  private:
    JavaVM* m_vm = nullptr;
    std::string m_javaHome;
};

// The class path of the installation: the analyser library's jars below <root>/photon/photonlib/,
// then ours.
std::vector<std::string> installedClassPath(const std::string& root, const std::string& ourJar);

}  // namespace sarnel::inspection
