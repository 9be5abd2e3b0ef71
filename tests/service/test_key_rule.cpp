// One project-key rule: the service takes an id as a key exactly when the library does.
#include <gtest/gtest.h>

#include <string>

#include "core/Request.h"
#include "vontrix/project.h"

namespace {

TEST(KeyRule, ServiceAndLibraryAgreeOnEveryId) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"abc", true},
        {"job.v1", true},
        {"{job_1}.v-2", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {std::string(40, 'k'), true},
        {std::string(41, 'k'), false},
        {".", false},
        {"..", false},
        {"a..b", false},
        {"a/b", false},
        {"a b", false},
        {"a\\b", false},
        {"\xc3\xa9t\xc3\xa9", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(sarnel::core::Request::isValidProjectId(c.id), c.valid);
        if (c.id.find('\0') == std::string::npos) {
            EXPECT_EQ(Vontrix_IsValidProjectKey(c.id.c_str()), c.valid ? 1 : 0);
        }
    }
    // An empty id is no key; the service accepts it as "no project named".
    EXPECT_EQ(Vontrix_IsValidProjectKey(""), 0);
    EXPECT_TRUE(sarnel::core::Request::isValidProjectId(""));
}

}  // namespace
