#include "core/util/QtLoopStarterImpl.h"

namespace sarnel::util {

QtLoopStarter& QtLoopStarter::instance()
{
    static QtLoopStarter starter;
    return starter;
}

QtLoopStarter::QtLoopStarter() : m_impl(new Impl) {}

QtLoopStarter::~QtLoopStarter() { delete m_impl; }

void QtLoopStarter::start(const std::vector<char*>& arguments) { m_impl->start(arguments); }

void QtLoopStarter::stop() { m_impl->stop(); }

void QtLoopStarter::Impl::start(const std::vector<char*>& arguments)
{
    m_arguments = arguments;
    m_arguments.push_back(nullptr);
    m_argc = static_cast<int>(arguments.size());
    if (m_thread)
        return;
    m_thread = new ToolThread(*this);
    // Direct: the slot runs on the new thread, so the application belongs to it.
    connect(m_thread, &QThread::started, this, &Impl::onStarted, Qt::DirectConnection);
    m_thread->start(QThread::InheritPriority);
}

void QtLoopStarter::Impl::onStarted()
{
    if (QCoreApplication::instance())
        return;
    auto* app = new QCoreApplication(m_argc, m_arguments.data());
    connect(this, &Impl::stopApp, app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (auto* previous = m_application.exchange(app); previous && previous != app)
        previous->deleteLater();
}

void QtLoopStarter::Impl::ToolThread::run()
{
    // A stop that came before the wiring above finds no loop to quit: do not enter one.
    if (m_owner.m_application && !m_owner.m_stopRequested)
        QCoreApplication::exec();
}

QtLoopStarter::Impl::~Impl()
{
    // Never destroy a running thread: ask the loop to quit and wait a bounded time for it.
    if (m_thread) {
        m_stopRequested = true;
        for (int attempt = 0; attempt < 50 && !m_thread->isFinished(); ++attempt) {
            if (auto* app = m_application.load())
                QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
            m_thread->wait(100);
        }
        // The application stays: its thread is gone and the process is ending.
        if (m_thread->isFinished())
            delete m_thread;
    }
}

}  // namespace sarnel::util
