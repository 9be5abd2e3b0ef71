/*
 * Starts a Java VM inside the process and runs static Java methods in it, turning the string
 * arrays they return into rows of UTF-8 text. The constructor loads the library, creates the VM
 * and stores its pointer last; if a step fails the pointer stays null and call answers nullopt
 * from then on. call gets a JNI environment for the current thread, opens a frame for local
 * references, finds class and method, and reads the answer. The frame closes before the guard
 * detaches the thread, since local references need an attached thread.
 */
#include "inspection/JavaVm.h"

#include <Poco/Exception.h>
#include <Poco/Util/Application.h>
#include <dlfcn.h>

#include <cerrno>
#include <filesystem>

#include "core/Paths.h"
#include "core/util/Utf16.h"
#include "projects/Log.h"

namespace sarnel::inspection {

namespace {

const char* const kSource = "ImfHelper";
const char* const kLibraryName = "libjvm.so";
const char* const kCreateName = "JNI_CreateJavaVM";
const char* const kLibrarySetting = "ImfJvmLibrary";
const char* const kOurJar = "ImfAnalyzer.jar";
// Local references one call may hold at once (class, path, array, one row and its texts).
const jint kLocalFrame = 16;

using CreateJavaVm = jint (*)(JavaVM**, void**, void*);

Poco::Logger& logger() { return projects::applicationLogger(); }

// Loads the VM library from its configured place, else by the loader's search; null on failure.
void* loadLibrary(const std::string& path) {
    SARNEL_LOG(
        logger(), information, kSource,
        "Loading library [" + std::string(kLibraryName) + "] from new location [" + path + "].");
    // The second attempt leaves the search to the loader, and dlerror below then tells of that
    // attempt, not of the configured path. The handle is not closed, because a running VM needs
    // the library's code.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const unsigned code = static_cast<unsigned>(errno);
        SARNEL_LOG(logger(), fatal, kSource,
                   "Failed to load the DLL [" + std::string(kLibraryName) + "] err[" +
                       std::to_string(code) + "]. " + dlerror());
    }
    return handle;
}

// The Java home of a loaded VM library: <home>/lib/server/libjvm.so.
std::string javaHomeOf(void* symbol) {
    // Asking which file holds the symbol gives the right answer for either load attempt. The three
    // parents strip the file name, "server" and "lib": "/opt/jre/lib/server/libjvm.so" gives
    // "/opt/jre".
    Dl_info info{};
    if (!dladdr(symbol, &info) || !info.dli_fname) return {};
    const std::filesystem::path file = std::filesystem::absolute(info.dli_fname);
    return file.parent_path().parent_path().parent_path().string();
}

// The calling thread's JNI environment for one operation, attaching the thread when needed.
class JniEnvGuard {
  public:
    explicit JniEnvGuard(JavaVM* vm) : m_vm(vm) {
        void* env = nullptr;
        // A thread that is already attached gets its existing environment and is not detached by
        // the destructor, as an outer caller may still be using it. env() is null after a failure,
        // so it must be checked.
        const jint r = vm->GetEnv(&env, JNI_VERSION_1_8);
        if (r == JNI_EVERSION) {
            SARNEL_LOG(logger(), error, kSource, std::string("JNI version 1.8 not supported."));
        } else if (r == JNI_EDETACHED) {
            m_attached = true;
            JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>("Attached"), nullptr};
            const jint a = vm->AttachCurrentThread(&env, &args);
            if (a != JNI_OK) {
                SARNEL_LOG(logger(), error, kSource,
                           "JVM failed to attach current thread [" + std::to_string(a) + "].");
                env = nullptr;
            }
        }
        m_env = static_cast<JNIEnv*>(env);
    }
    ~JniEnvGuard() {
        if (m_attached) m_vm->DetachCurrentThread();
    }
    JniEnvGuard(const JniEnvGuard&) = delete;
    JniEnvGuard& operator=(const JniEnvGuard&) = delete;

    JNIEnv* env() const { return m_env; }

  private:
    JavaVM* m_vm;
    JNIEnv* m_env = nullptr;
    bool m_attached = false;
};

// Clears a pending exception; true when there was one.
bool failed(JNIEnv* env) {
    // JNI allows only a few calls while an exception is pending, so this has to run before the
    // next ordinary one.
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

std::string textOf(JNIEnv* env, jstring s) {
    if (!s) return {};
    // Reads UTF-16 because JNI's own UTF-8 form encodes NUL and characters above U+FFFF
    // differently from standard UTF-8. The buffer need not end in a zero, hence the separate
    // length.
    const jsize length = env->GetStringLength(s);
    const jchar* chars = env->GetStringChars(s, nullptr);
    if (!chars) {
        env->ExceptionClear();
        return {};
    }
    std::u16string text(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(length));
    env->ReleaseStringChars(s, chars);
    return util::toUtf8(text);
}

// Reads a String[] or String[][] answer; false when an element is neither.
bool readRows(JNIEnv* env, jobjectArray array, JavaRows& rows) {
    // {"a", null} becomes the rows ("a") and (""); {{"a", "b"}, {}} becomes ("a", "b") and an
    // empty row. On an early return the open references are left to PopLocalFrame in call.
    jclass stringClass = env->FindClass("java/lang/String");
    if (failed(env) || !stringClass) return false;
    const jsize count = env->GetArrayLength(array);
    rows.reserve(static_cast<size_t>(count));
    for (jsize i = 0; i < count; ++i) {
        jobject element = env->GetObjectArrayElement(array, i);
        if (failed(env)) return false;
        std::vector<std::string> row;
        if (!element || env->IsInstanceOf(element, stringClass)) {
            row.push_back(textOf(env, static_cast<jstring>(element)));
        } else {
            auto inner = static_cast<jobjectArray>(element);
            const jsize n = env->GetArrayLength(inner);
            for (jsize k = 0; k < n; ++k) {
                jobject s = env->GetObjectArrayElement(inner, k);
                if (failed(env)) return false;
                row.push_back(textOf(env, static_cast<jstring>(s)));
                // Released at once, since the frame has room for a few references while the array
                // may have any length.
                env->DeleteLocalRef(s);
            }
        }
        env->DeleteLocalRef(element);
        rows.push_back(std::move(row));
    }
    return true;
}

}  // namespace

// The parts are joined as they stand, so root must end in a slash: "/srv/" gives
// "/srv/photon/photonlib/log4j-1.2.17.jar". The VM searches in list order, so a class in these
// jars wins over one of the same name in ourJar. A missing jar does not stop the VM from starting;
// it shows later as a class that cannot be found.
std::vector<std::string> installedClassPath(const std::string& root, const std::string& ourJar) {
    static const char* const kJars[] = {"log4j-1.2.17.jar",
                                        "regxmllib-1.1.3.jar",
                                        "slf4j-api-1.7.32.jar",
                                        "slf4j-log4j12-1.7.32.jar",
                                        "FastInfoset-1.2.16.jar",
                                        "istack-commons-runtime-3.0.8.jar",
                                        "jakarta.activation-api-1.2.1.jar",
                                        "jakarta.xml.bind-api-2.3.2.jar",
                                        "jaxb-runtime-2.3.2.jar",
                                        "stax-ex-1.8.1.jar",
                                        "txw2-2.3.2.jar",
                                        "Photon-4.10.0-SNAPSHOT.jar"};
    std::vector<std::string> path;
    for (const char* jar : kJars) path.push_back(root + "photon/photonlib/" + jar);
    path.push_back(ourJar);
    return path;
}

JavaVm& JavaVm::instance() {
    // The initialiser runs once while other threads wait for it, so a failed start lasts for the
    // life of the process.
    static JavaVm vm([] {
        const std::string root = core::Paths::instance().root();
        std::string library = root + "photon/jre/lib/server/" + kLibraryName;
        try {
            library =
                Poco::Util::Application::instance().config().getString(kLibrarySetting, library);
        } catch (const Poco::NullPointerException&) {
            // no application (tool or test): the installation's place
        }
        return JavaVmOptions{library,
                             installedClassPath(root, core::Paths::instance().exeDir() + kOurJar)};
    }());
    return vm;
}

JavaVm::JavaVm(const JavaVmOptions& options) {
    void* library = loadLibrary(options.library);
    if (!library) return;
    auto create = reinterpret_cast<CreateJavaVm>(dlsym(library, kCreateName));
    if (!create) {
        SARNEL_LOG(logger(), warning, kSource,
                   "Failed to get the function [" + std::string(kCreateName) + "].");
        return;
    }
    m_javaHome = javaHomeOf(reinterpret_cast<void*>(create));

    std::string classPath = "-Djava.class.path=";
    for (size_t i = 0; i < options.classPath.size(); ++i)
        classPath += (i ? ":" : "") + options.classPath[i];
    // The options point into classPath and home, so both strings must stay unchanged until create
    // returns.
    std::string home = "-Djava.home=" + m_javaHome;
    // -Xrs: the service keeps its own SIGTERM/SIGINT handling.
    JavaVMOption vmOptions[] = {
        {classPath.data(), nullptr}, {home.data(), nullptr}, {const_cast<char*>("-Xrs"), nullptr}};
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 3;
    args.options = vmOptions;
    // An option the VM does not know makes the start fail instead of being ignored.
    args.ignoreUnrecognized = JNI_FALSE;

    JavaVM* vm = nullptr;
    void* env = nullptr;
    // HotSpot allows one VM per process, so a second JavaVm object gets an error code here.
    const jint r = create(&vm, &env, &args);
    if (r != JNI_OK) {
        SARNEL_LOG(logger(), warning, kSource,
                   "Failed to load JVM with error [" + std::to_string(r) + "].");
        return;
    }
    // The major version is in the upper 16 bits and the minor in the lower: 0x00010008 is logged
    // as 1.8.
    const jint v = static_cast<JNIEnv*>(env)->GetVersion();
    SARNEL_LOG(logger(), information, kSource,
               "Loaded JVM with version [" + std::to_string((v >> 16) & 0xF) + "." +
                   std::to_string(v & 0xF) + "].");
    // The creating thread is a request thread that may end: it attaches anew like any other.
    vm->DetachCurrentThread();
    m_vm = vm;
}

std::optional<JavaRows> JavaVm::call(JavaStaticMethod& method, const std::string& path,
                                     std::optional<bool> flag) const {
    if (!m_vm) return std::nullopt;
    JniEnvGuard guard(m_vm);
    JNIEnv* env = guard.env();
    if (!env) return std::nullopt;
    if (env->PushLocalFrame(kLocalFrame) != JNI_OK) {
        env->ExceptionClear();
        return std::nullopt;
    }
    std::optional<JavaRows> result;
    // The lambda gives all its early returns one way out, so that PopLocalFrame runs whichever
    // step fails.
    [&] {
        jclass cls = env->FindClass(method.className);
        if (failed(env) || !cls) {
            SARNEL_LOG(logger(), error, kSource,
                       "Failed to find JAVA class [" + std::string(method.className) + "].");
            return;
        }
        // The id holds on every thread, unlike cls, a local reference that each call must find
        // anew.
        std::call_once(method.once, [&] {
            method.id = env->GetStaticMethodID(cls, method.name, method.signature);
            if (failed(env)) method.id = nullptr;
        });
        if (!method.id) {
            SARNEL_LOG(logger(), error, kSource,
                       "Failed to find JAVA method [" + std::string(method.name) + "].");
            return;
        }
        const std::u16string utf16 = util::toUtf16(path);
        jstring jpath = env->NewString(reinterpret_cast<const jchar*>(utf16.data()),
                                       static_cast<jsize>(utf16.size()));
        if (failed(env) || !jpath) {
            SARNEL_LOG(logger(), error, kSource, "Failed to allocate UTF string [" + path + "].");
            return;
        }
        // The flag must agree with method.signature, since the variadic call does not check its
        // arguments: with a flag the Java method takes a String and a boolean, without one only a
        // String.
        jobject answer = flag ? env->CallStaticObjectMethod(cls, method.id, jpath,
                                                            jboolean(*flag ? JNI_TRUE : JNI_FALSE))
                              : env->CallStaticObjectMethod(cls, method.id, jpath);
        if (failed(env)) {
            SARNEL_LOG(logger(), error, kSource,
                       "Failed to call [" + std::string(method.name) + "].");
            return;
        }
        // A null from Java counts as success with no rows, which callers can tell apart from
        // nullopt.
        JavaRows rows;
        if (answer && readRows(env, static_cast<jobjectArray>(answer), rows))
            result = std::move(rows);
        else if (!answer)
            result = JavaRows{};
    }();
    // Matters most on a thread that stays attached, where the references would otherwise pile up;
    // result holds plain C++ copies.
    env->PopLocalFrame(nullptr);
    return result;
}

}  // namespace sarnel::inspection
