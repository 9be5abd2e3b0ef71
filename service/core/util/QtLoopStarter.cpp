#include "core/util/QtLoopStarterImpl.h"

namespace sarnel::util {

QtLoopStarter& QtLoopStarter::instance() {
    static QtLoopStarter starter;
    return starter;
}

QtLoopStarter::QtLoopStarter() : m_impl(new Impl) {}

QtLoopStarter::~QtLoopStarter() { delete m_impl; }

void QtLoopStarter::start(const std::vector<char*>& arguments) { m_impl->start(arguments); }

void QtLoopStarter::stop() { m_impl->stop(); }

void QtLoopStarter::Impl::start(const std::vector<char*>& arguments) {
    // Once the loop thread runs, its application may read the arguments at any time: they stay.
    if (m_thread) return;
    m_argumentText.assign(arguments.begin(), arguments.end());
    m_arguments.clear();
    for (auto& text : m_argumentText) m_arguments.push_back(text.data());
    m_arguments.push_back(nullptr);
    m_argc = static_cast<int>(m_argumentText.size());
    m_thread = new ToolThread(*this);
    // Direct: the slot runs on the new thread, so the application belongs to it.
    connect(m_thread, &QThread::started, this, &Impl::onStarted, Qt::DirectConnection);
    m_thread->start(QThread::InheritPriority);
}

void QtLoopStarter::Impl::onStarted() {
    if (QCoreApplication::instance()) return;
    auto* app = new QCoreApplication(m_argc, m_arguments.data());
    connect(this, &Impl::stopApp, app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (auto* previous = m_application.exchange(app); previous && previous != app)
        previous->deleteLater();
}

void QtLoopStarter::Impl::ToolThread::run() {
    // A stop that came before the wiring above finds no loop to quit: do not enter one.
    if (m_owner.m_application && !m_owner.m_stopRequested) QCoreApplication::exec();
}

void QtLoopStarter::Impl::stop() {
    m_stopRequested = true;
    emit stopApp();
    // Wait (bounded) for the loop to end, so that no Qt thread is still at work while the
    // process runs its exit handlers.
    if (!m_thread) return;
    for (int attempt = 0; attempt < 50 && !m_thread->isFinished(); ++attempt) {
        if (auto* app = m_application.load())
            QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
        m_thread->wait(100);
    }
}

QtLoopStarter::Impl::~Impl() {
    if (m_thread) {
        stop();
        // The application stays: its thread is gone and the process is ending.
        if (m_thread->isFinished()) delete m_thread;
    }
}

}  // namespace sarnel::util
