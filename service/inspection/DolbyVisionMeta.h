// Dolby Vision metadata: extracted from a media file, or read from an XML sidecar, checked by
// Dolby's command-line tool metafier and written as the "DolbyVisionInfo" document.
// The tool is the setting "DolbyVisionProgram" (default <root>/dolby/metafier) and runs in its
// own folder; the request's "dolby_root" / "repository_root" only switch the step on, they never
// say what runs. Time limits: "DolbyVisionExtractTimeoutMs" (600000) and
// "DolbyVisionValidateTimeoutMs" (10000). The extracted file lives in the temporary folder.
#pragma once

#include "inspection/Sidecar.h"

#include <string>

namespace sarnel::aux {

class DolbyVisionMeta : public Sidecar {
  public:
    static constexpr const char* kTypeName = "dolby_vision";

    DolbyVisionMeta() = default;
    ~DolbyVisionMeta() override;
    DolbyVisionMeta(const DolbyVisionMeta&) = delete;
    DolbyVisionMeta& operator=(const DolbyVisionMeta&) = delete;

    void process(Poco::JSON::Handler& handler, Poco::JSON::Object::Ptr options) override;
    std::string extension() const override { return "xml"; }

    // Lets the tool extract the media file's metadata into a temporary file and checks it;
    // does nothing when `switchedOn` (the request's "dolby_root") is empty.
    void extract(const Poco::Path& media, const std::string& switchedOn);
    // Checks an XML file; keeps what the tool printed on standard error, without colour codes.
    void validate(const std::string& xmlFile);

    // "DolbyVisionInfo" for the extracted file, or for the given file.
    void writeInfo(Poco::JSON::Handler& handler);
    void writeInfo(Poco::JSON::Handler& handler, const std::string& xmlFile);

    const std::string& validationText() const { return m_validation; }

  private:
    // The tool's path when it is installed; otherwise "" with m_error saying so.
    std::string tool();
    void dropTemporaryFile();

    std::string m_temporaryFile;  // extracted metadata, removed with the object
    std::string m_validation;     // the latest validation's standard error
    std::string m_error;          // why the tool could not run, for the document
};

// Text without terminal escape sequences (colour codes and cursor moves).
std::string withoutEscapes(const std::string& text);

}  // namespace sarnel::aux
