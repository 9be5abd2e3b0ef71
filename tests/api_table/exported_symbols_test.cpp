// The library exports exactly the C functions its public headers declare with VONTRIX_EXPORT:
// no platform layer, no C++ library or template instance, no C++ signature.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(ExportedSymbols, OnlyTheDeclaredCFunctionsLeaveTheLibrary) {
    const fs::path library = vt::binDir() / "libVontrixAPI.so";
    const vt::CommandResult nm =
        vt::run("nm -D --defined-only --format=posix " + vt::shellQuote(library.string()));
    ASSERT_EQ(nm.exit_code, 0) << nm.output;
    std::map<std::string, std::string> exported;  // name -> nm type
    std::istringstream lines(nm.output);
    for (std::string name, type, rest; lines >> name >> type && std::getline(lines, rest);)
        exported[name] = type;
    ASSERT_FALSE(exported.empty());

    std::set<std::string> declared;
    const std::regex declaration(R"(VONTRIX_EXPORT[^;{]*?\b(\w+)\s*\()");
    for (const auto& header :
         fs::directory_iterator(fs::path(VONTRIX_TEST_SOURCE_DIR) / "api/include/vontrix")) {
        const std::string text = vt::readFile(header.path());
        for (std::sregex_iterator m(text.begin(), text.end(), declaration), end; m != end; ++m)
            if ((*m)[1].str().rfind("__", 0) != 0) declared.insert((*m)[1]);  // not the macro
    }
    ASSERT_GT(declared.size(), 50u);

    for (const auto& [name, type] : exported) {
        EXPECT_NE(name.rfind("_Z", 0), 0u) << "a C++ symbol leaves the library: " << name;
        EXPECT_TRUE(declared.count(name))
            << "exported but not declared in a public header: " << name << " (" << type << ")";
        EXPECT_EQ(type, "T") << name << " is exported but is no function";
    }
    for (const std::string& name : declared)
        EXPECT_TRUE(exported.count(name)) << "declared but not exported: " << name;

    // Exports hosts call that the system itself never does: present all the same.
    for (const char* name :
         {"Vontrix_Project_Create_Internal", "Vontrix_Project_DirectDecoding",
          "Vontrix_SetKlv_Parameter", "Vontrix_GetKlv_Parameter", "Vontrix_SetSdiMode",
          "Vontrix_GetSdiMode", "Vontrix_SetSdiKeyThresholds", "Vontrix_GetSdiKeyThresholds"})
        EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
}

}  // namespace
