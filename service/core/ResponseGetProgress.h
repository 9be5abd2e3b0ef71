// The progress document:
// {"progress":<percent>,"progress_status":"analyzed"|"analyzing"|"analysis_error"}, and after an
// "analysis_error" whose reason is known, "error_message" with it.
#pragma once

#include "core/Response.h"

#include <string>

namespace sarnel::core {

// Status of an analysis as the progress document names it.
enum ProgressStatus : std::int32_t { Analyzed = 0, Analyzing = 1, AnalysisError = 2 };

const char* progressStatusText(std::int32_t status);

class ResponseGetProgress : public Response {
  public:
    using Response::Response;
    void setProgress(std::int32_t status, std::int32_t percent) {
        m_status = status;
        m_percent = percent;
    }
    void setReason(std::string reason) { m_reason = std::move(reason); }
    void write() override;

  private:
    std::string m_reason;
    std::int32_t m_status = AnalysisError;  // a ProgressStatus
    std::int32_t m_percent = 0;             // 0 to 100
};

}  // namespace sarnel::core
