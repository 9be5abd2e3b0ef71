// Keeps the PDF report generator running as a child of the service on the master node: started
// a few seconds after initialisation, restarted on request, ended at shut-down. Children are
// recorded by the process cleaner under the tag "pdfserv".
#pragma once

#include "core/Response.h"
#include "core/util/ProcessCleaner.h"

#include <Poco/Util/Subsystem.h>

#include <memory>

namespace sarnel::core {
class Request;
}

namespace sarnel::pdf {

class PdfServiceProcess : public Poco::Util::Subsystem, public util::ProcessCleaner {
  public:
    // Settings.
    static constexpr const char* kProgramKey = "PdfServerProgram";  // default root/Vellumor/server
    static constexpr const char* kPortKey = "PdfServerPort";
    static constexpr int kDefaultPort = 9982;
    static constexpr const char* kWebPortKey = "HTTPTrelmoWebPort";
    static constexpr int kDefaultWebPort = 8080;
    static constexpr const char* kStartDelayKey = "PdfServerStartDelayMs";
    static constexpr long kDefaultStartDelayMs = 5000;

    PdfServiceProcess();
    ~PdfServiceProcess() override;
    const char* name() const override { return "PdfService"; }

    // Ends the running generator and starts a new one after the start delay; a restart while
    // another is in progress, or on a node that is not the master node, does nothing.
    void restart();

    class Impl;

  protected:
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;

  private:
    std::unique_ptr<Impl> m_impl;
};

// The RestartPDFServer action.
core::ResponsePtr restartPdf(core::Request& request);

}  // namespace sarnel::pdf
