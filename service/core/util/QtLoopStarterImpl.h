// The QObject behind QtLoopStarter: it lives on the loop thread's side of the signal wiring.
#pragma once

#include "core/util/QtLoopStarter.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>

namespace sarnel::util {

class QtLoopStarter::Impl : public QObject {
    Q_OBJECT
public:
    class ToolThread : public QThread {
    public:
        explicit ToolThread(Impl& owner) : m_owner(owner) {}
    protected:
        void run() override;
    private:
        Impl& m_owner;
    };

    Impl() = default;
    ~Impl() override;

    void start(const std::vector<char*>& arguments);
    void stop()
    {
        m_stopRequested = true;
        emit stopApp();
    }

signals:
    void stopApp();

public slots:
    void onStarted();

private:
    friend class ToolThread;
    std::vector<char*> m_arguments;       // the program's arguments, owned by the caller
    int m_argc = 0;                       // QCoreApplication keeps a reference to it
    ToolThread* m_thread = nullptr;       // owned, made by the first start
    std::atomic<QCoreApplication*> m_application{nullptr};  // owned, made on the loop thread
    std::atomic<bool> m_stopRequested{false};  // stop came, perhaps before the loop ran
};

}  // namespace sarnel::util
