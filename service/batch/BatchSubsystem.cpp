/*
 * Ties the batch processor to the service's life and implements the action that queues a command.
 * Initialising reads the settings and starts the processor; uninitialising destroys it, which
 * waits for the worker to end. The action checks the peer, the command, the job name and the
 * processor in that order, then logs the command and queues it. A refusal leaves as an exception
 * with an HTTP-like code.
 */
#include "batch/BatchSubsystem.h"

#include "core/Request.h"
#include "core/SecretMask.h"
#include "core/VAPIException.h"
#include "logger/DelayedLogger.h"

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

namespace sarnel::batch {

// The extern declaration in the header gives this const pointer external linkage; the action and
// the status route share the text.
const char* const kBatchPeerRefused =
    "Batch commands are accepted only from the service's account on this machine or over HTTPS "
    "with a client certificate";

namespace {

// Error codes of refused QueueTask requests (HTTP-like).
constexpr std::int32_t kBadCommand = 400;
constexpr std::int32_t kPeerRefused = 403;
constexpr std::int32_t kNameTaken = 409;
constexpr std::int32_t kNotRunning = 503;

std::string commandText(const std::vector<std::string>& command) {
    std::string text;
    // Masking works on the separate arguments, so it has to come before they are joined into one
    // string.
    for (const auto& part : core::maskCommandLine(command))
        text += (text.empty() ? "" : " ") + part;
    return text;
}

}  // namespace

BatchSubsystem::BatchSubsystem() = default;

BatchSubsystem::~BatchSubsystem() = default;

void BatchSubsystem::initialize(Poco::Util::Application& app) {
    const int grace = app.config().getInt(kShutdownGraceKey, kDefaultShutdownGraceSeconds);
    m_remoteAccess = app.config().getBool(kRemoteAccessKey, false);
    // A negative setting counts as 0, and the seconds convert to milliseconds: 10 becomes 10000.
    m_processor = std::make_unique<BatchProcessor>(std::chrono::seconds(std::max(grace, 0)));
}

void BatchSubsystem::uninitialize() {
    Poco::Logger::get("Application").information("terminating BatchSubsystem");
    // Blocks until the worker has ended, which includes the grace period of a running command.
    m_processor.reset();
}

core::ResponsePtr queueTask(core::Request& request) {
    auto& subsystem = Poco::Util::Application::instance().getSubsystem<BatchSubsystem>();
    // Comes first, so a refused peer learns nothing about its command or the state of the queue.
    if (!subsystem.admits(request.trustedPeer()))
        throw core::VAPIException(kPeerRefused, kBatchPeerRefused);
    const auto command = request.commandLine();
    if (command.empty() || command.front().empty())
        throw core::VAPIException(kBadCommand, "QueueTask needs \"cmd\": the program first");
    if (request.name().empty())
        throw core::VAPIException(kBadCommand, "QueueTask needs a job \"name\"");
    BatchProcessor* processor = subsystem.processor();
    if (!processor) throw core::VAPIException(kNotRunning, "The batch queue is not running");

    // The command line may carry credentials: it goes to the log masked and enciphered.
    logger::DelayedLogger::instance().log(
        request.logger().name(), Poco::Message::PRIO_INFORMATION,
        "QueueTask [" + request.name() + "] command: " + commandText(command), __FILE__, __LINE__);

    // The program is the first element and the rest are its arguments; the check for an empty
    // command above makes begin() + 1 valid.
    BatchJobPtr job(new CommandJob(request.name(), command.front(),
                                   std::vector<std::string>(command.begin() + 1, command.end())));
    // Both name conflicts give the same code, and only the text tells them apart.
    switch (processor->queue(job)) {
        case BatchProcessor::Queued::NameRunning:
            throw core::VAPIException(kNameTaken, request.name() + " currently running");
        case BatchProcessor::Queued::NameQueued:
            throw core::VAPIException(kNameTaken, request.name() + " already enqueued");
        case BatchProcessor::Queued::Yes:
            break;
    }
    return new core::Response(request.replyStream());
}

}  // namespace sarnel::batch
