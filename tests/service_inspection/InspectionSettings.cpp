/*
 * Support for tests that need settings, fake tools and reference values. Settings live in one Poco
 * application for the whole process, so a value set by one test stays until it is cleared. Scripts
 * written here can stand in for programs, and a process can be checked through /proc. Track types
 * come from the mediainfo program itself.
 */
#include "InspectionSettings.h"

#include "test_support.h"

#include <Poco/JSON/Parser.h>
#include <Poco/Util/Application.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>

namespace it {

namespace {

class TestApplication : public Poco::Util::Application {};

Poco::Util::Application& application() {
    // Poco allows one Application per process. It is built on first use.
    static TestApplication app;
    return app;
}

}  // namespace

void setSetting(const std::string& key, const std::string& value) {
    application().config().setString(key, value);
}

void clearSetting(const std::string& key) { application().config().remove(key); }

std::string writeScript(const std::string& folder, const std::string& name,
                        const std::string& body) {
    const std::string path = folder + "/" + name;
    // The temporary stream closes the script here, before anyone runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

bool processRuns(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The process name may itself contain ")", so the last one counts. In "12 (sh) S" the state
    // stands two characters after it; Z, a zombie, counts as ended.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::vector<std::string> typesOf(const Poco::JSON::Array::Ptr& objects, const std::string& key) {
    std::vector<std::string> types;
    for (std::size_t i = 0; i < objects->size(); ++i)
        types.push_back(objects->getObject(static_cast<unsigned>(i))->getValue<std::string>(key));
    return types;
}

std::vector<std::string> mediaInfoTypes(const std::filesystem::path& file) {
    const auto result =
        vt::run("mediainfo --Output=JSON " + vt::shellQuote(file.string()) + " 2>/dev/null");
    const auto json = Poco::JSON::Parser().parse(result.output).extract<Poco::JSON::Object::Ptr>();
    return typesOf(json->getObject("media")->getArray("track"), "@type");
}

std::string toolsDir() {
    return std::string(VONTRIX_TEST_SOURCE_DIR) + "/tests/service_inspection/tools";
}

}  // namespace it
