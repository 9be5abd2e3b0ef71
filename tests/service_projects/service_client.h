// Talks JSON to a SarnelService started by the service tests' helpers (tests/service).
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "ServiceProcess.h"

namespace vt {

// Every setting a Start body must carry, at its usual value.
inline const std::string kStartSettings =
    "\"analysis_line_offset\":0,\"analysis_interval\":0,\"audio_integration_time\":0,"
    "\"performance_priority\":0,\"loudness_duration_ms\":-1,\"loudness_start_offset_ms\":-1,"
    "\"use_filter\":0,\"hdr_range\":2,\"hdr_maxfall_maxcll\":1,\"chunks\":0,\"use_gpu_preproc\":0,"
    "\"use_cpu_preproc\":0,\"blanking_level\":20,\"dead_pixel_min_deviation\":50,"
    "\"dead_pixel_max_deviation\":10,\"dead_pixel_distance_surrounding\":3,\"dead_pixel_"
    "complexity\":4,"
    "\"dead_pixel_single_frame_check\":0,\"color_primaries\":-1,\"transfer_characteristics\":-1,"
    "\"pse_standard\":0";

// A running service in its own installation, with a JSON client.
class ProjectService {
  public:
    // registry: settings ("key", "value") written to the installation before the start.
    explicit ProjectService(const std::vector<std::pair<std::string, std::string>>& registry = {});
    ~ProjectService();

    // POSTs the body to /vapi and parses the reply; fails the test when it is not JSON.
    Poco::Dynamic::Var post(const std::string& body);
    Poco::JSON::Object::Ptr postObject(const std::string& body);
    // POSTs the body to /vapi and returns the reply as it came (image replies are no JSON).
    st::Reply postRaw(const std::string& body);
    // Polls the request (a GetProgress) until the status is not "analyzing" or the time is up.
    Poco::JSON::Object::Ptr waitForProgressEnd(const std::string& request,
                                               std::chrono::seconds limit);

    fs::path outDir() const { return m_installation.root() / "out"; }
    const st::Installation& installation() const { return m_installation; }
    std::string log() const { return m_installation.log(); }
    pid_t pid() const { return m_process.pid(); }

  private:
    st::Installation m_installation;
    st::ServiceProcess m_process;
};

}  // namespace vt
