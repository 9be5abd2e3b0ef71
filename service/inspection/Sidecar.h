// A sidecar: a metadata file beside a media file (same folder and base name, its own extension).
// One handler per kind, chosen by the request's type name; the file actions ask it whether a
// media file has a sidecar, whether a listed file is one, and have it write its document.
#pragma once

#include <Poco/JSON/Handler.h>
#include <Poco/JSON/Object.h>
#include <Poco/Path.h>

#include <memory>
#include <string>

namespace sarnel::aux {

class Sidecar {
  public:
    virtual ~Sidecar() = default;

    // Checks the sidecar and writes its document; `options` is the request's JSON body.
    virtual void process(Poco::JSON::Handler& handler, Poco::JSON::Object::Ptr options) = 0;
    virtual std::string sidecarPath() const { return m_sidecarPath; }
    virtual std::string extension() const = 0;  // without the dot
    // True when the media file has a sidecar beside it (extension matched ignoring case);
    // remembers its path.
    virtual bool findSidecar(const Poco::Path& media);
    // True when the file is the sidecar of another file of its folder.
    virtual bool findMain(const Poco::Path& candidate);

    // The handler for a type name ("dolby_vision", any case), or none.
    static std::unique_ptr<Sidecar> create(const std::string& typeName);

  protected:
    std::string m_sidecarPath;  // empty until findSidecar finds one
};

}  // namespace sarnel::aux
