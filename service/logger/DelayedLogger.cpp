#include "logger/DelayedLogger.h"

#include "core/SecretMask.h"
#include "core/util/RandomEngine.h"
#include "logger/LogCipher.h"

#include <Poco/Logger.h>
#include <Poco/Util/Timer.h>
#include <Poco/Util/TimerTaskAdapter.h>

#include <deque>
#include <mutex>
#include <random>
#include <unordered_map>

namespace sarnel::logger {

namespace {
constexpr long kMinPeriodMs = 250;
constexpr long kMaxExtraPeriodMs = 1250;
}  // namespace

class DelayedLogger::Impl {
  public:
    Impl();
    void onTimer(Poco::Util::TimerTask& task);
    void flushQueue();
    void write(std::deque<Poco::Message>& messages);

    std::mutex lock;                           // guards queue and stopped
    std::deque<Poco::Message> queue;           // in the order of the calls
    bool stopped = false;                      // after shutdown messages are written at once
    std::mutex writeLock;                      // one writer at a time: keeps the order
    std::unique_ptr<Poco::Util::Timer> timer;  // runs onTimer
    std::unordered_map<std::string, std::string> encipheredFileName;  // keeps the texts alive
};

DelayedLogger::Impl::Impl() : timer(std::make_unique<Poco::Util::Timer>()) {
    // Draws are not synchronised; this is the only draw of the process on this path.
    static std::mutex drawLock;
    long period;
    {
        std::lock_guard<std::mutex> guard(drawLock);
        std::uniform_int_distribution<long> extra(0, kMaxExtraPeriodMs);
        period = kMinPeriodMs + extra(util::randomEngine());
    }
    timer->schedule(new Poco::Util::TimerTaskAdapter<Impl>(*this, &Impl::onTimer), period, period);
}

void DelayedLogger::Impl::onTimer(Poco::Util::TimerTask&) { flushQueue(); }

void DelayedLogger::Impl::flushQueue() {
    std::deque<Poco::Message> taken;
    std::lock_guard<std::mutex> writer(writeLock);
    {
        std::lock_guard<std::mutex> guard(lock);
        taken.swap(queue);
    }
    write(taken);
}

// The caller holds writeLock.
void DelayedLogger::Impl::write(std::deque<Poco::Message>& messages) {
    if (messages.empty()) return;
    auto& cipher = LogCipher::instance();
    auto& target = Poco::Logger::get("Application");
    for (const auto& message : messages) {
        Poco::Message copy(message);
        copy.setText(cipher.encipherFramed(message.getText()));
        const char* file = message.getSourceFile();
        if (file && *file) {
            auto it = encipheredFileName.find(file);
            if (it == encipheredFileName.end())
                it = encipheredFileName.emplace(file, cipher.encipherFramed(file)).first;
            copy.setSourceFile(it->second.c_str());
        }
        target.log(copy);
    }
    messages.clear();
}

DelayedLogger& DelayedLogger::instance() {
    static DelayedLogger logger;
    return logger;
}

DelayedLogger::DelayedLogger() : m_impl(std::make_unique<Impl>()) {}

DelayedLogger::~DelayedLogger() { m_impl->timer.reset(); }

void DelayedLogger::log(const std::string& source, Poco::Message::Priority priority,
                        const std::string& text, const char* file, int line) {
    Poco::Message message(source, core::maskSecretText(text), priority, file, line);
    std::unique_lock<std::mutex> guard(m_impl->lock);
    if (!m_impl->stopped) {
        m_impl->queue.push_back(std::move(message));
        return;
    }
    guard.unlock();
    std::deque<Poco::Message> now{std::move(message)};
    std::lock_guard<std::mutex> writer(m_impl->writeLock);
    m_impl->write(now);
}

void DelayedLogger::flush() { m_impl->flushQueue(); }

void DelayedLogger::shutdown() {
    // Ending the timer's thread waits for a flush in progress, so the lines keep their order.
    m_impl->timer.reset();
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        m_impl->stopped = true;
    }
    flush();
}

}  // namespace sarnel::logger
