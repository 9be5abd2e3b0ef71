// The service's queue of batch commands: QueueTask adds a command under a job name, the route
// /batch/status reports the running job and the queued ones.
#pragma once

#include "batch/BatchProcessor.h"
#include "core/Response.h"

#include <Poco/Util/Subsystem.h>

#include <memory>

namespace sarnel::core {
class Request;
}

namespace sarnel::batch {

class BatchSubsystem : public Poco::Util::Subsystem {
  public:
    // Setting: seconds a running command may go on at shut-down before it is ended.
    static constexpr const char* kShutdownGraceKey = "BatchShutdownGraceSeconds";
    static constexpr int kDefaultShutdownGraceSeconds = 10;
    // Setting: answer the batch actions for every peer, not only the service's own account on
    // this machine and certified HTTPS ones.
    static constexpr const char* kRemoteAccessKey = "BatchRemoteAccess";

    BatchSubsystem();
    ~BatchSubsystem() override;
    const char* name() const override { return "BatchSubsystem"; }

    // The processor of the running service; null before initialize and after uninitialize.
    BatchProcessor* processor() { return m_processor.get(); }
    // True when the batch actions may be answered for a request of this kind of peer.
    bool admits(bool trustedPeer) const { return trustedPeer || m_remoteAccess; }

  protected:
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

  private:
    std::unique_ptr<BatchProcessor> m_processor;
    bool m_remoteAccess = false;
};

// The text of a refusal for a peer that may not use the batch actions.
extern const char* const kBatchPeerRefused;

// The QueueTask action.
core::ResponsePtr queueTask(core::Request& request);

}  // namespace sarnel::batch
