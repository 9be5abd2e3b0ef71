// The service's settings as the inspection code reads them, for tests that run it in-process:
// one application object whose configuration the tests fill.
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/PrintHandler.h>

#include <filesystem>

#include <sstream>
#include <string>
#include <vector>

namespace it {

// Sets a setting of the process's application (made on first use).
void setSetting(const std::string& key, const std::string& value);
void clearSetting(const std::string& key);

// Collects what a writer prints through a JSON handler.
class JsonText {
  public:
    JsonText() : m_handler(m_text, 0, Poco::JSON_WRAP_STRINGS) {
        m_text.setf(std::ios::boolalpha);  // as the service's reply stream
    }
    Poco::JSON::Handler& handler() { return m_handler; }
    std::string text() const { return m_text.str(); }

  private:
    std::ostringstream m_text;
    Poco::JSON::PrintHandler m_handler;
};

// A shell script written into the folder and made executable; returns its path.
std::string writeScript(const std::string& folder, const std::string& name,
                        const std::string& body);

// True while a process with the pid exists and is not a zombie.
bool processRuns(int pid);

// The value of `key` in each object of the array.
std::vector<std::string> typesOf(const Poco::JSON::Array::Ptr& objects, const std::string& key);
// The track types in the order `mediainfo --Output=JSON` lists them.
std::vector<std::string> mediaInfoTypes(const std::filesystem::path& file);

// The folder of the fake tools in the source tree.
std::string toolsDir();

}  // namespace it
