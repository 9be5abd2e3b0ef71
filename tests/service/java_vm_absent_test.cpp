// The Java VM wrapper without a usable VM library: the start fails once, is logged once and every
// call answers empty. A process of its own, since a loaded VM would satisfy the fallback search.
#include "inspection/JavaVm.h"

#include <gtest/gtest.h>

#include "LogCapture.h"

using namespace sarnel::inspection;

namespace {
JavaStaticMethod echo{"VmProbe", "echo", "(Ljava/lang/String;)[Ljava/lang/String;"};
}

TEST(JavaVmAbsent, MissingLibraryFailsOnceAndCallsAnswerEmpty) {
    auto log = LogCapture::attach();
    JavaVm vm({"/nonexistent/photon/jre/lib/server/libjvm.so", {}});
    EXPECT_FALSE(vm.loaded());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(vm.call(echo, "/x").has_value());
    EXPECT_EQ(log->count("Failed to load the DLL [libjvm.so] err["), 1u) << log->all();
    EXPECT_EQ(log->count(std::to_string(Poco::Message::PRIO_FATAL) + " Failed to load the DLL"),
              1u);
    EXPECT_EQ(log->count("from new location [/nonexistent/photon/jre/lib/server/libjvm.so]."), 1u);
}

TEST(JavaVmAbsent, LibraryWithoutCreateFunctionFails) {
    auto log = LogCapture::attach();
    JavaVm vm({LIBZ_PATH, {}});
    EXPECT_FALSE(vm.loaded());
    EXPECT_FALSE(vm.call(echo, "/x").has_value());
    EXPECT_EQ(log->count("Failed to get the function [JNI_CreateJavaVM]."), 1u) << log->all();
}
