// The QObject behind QtLoopStarter: it lives on the loop thread's side of the signal wiring.
#pragma once

#include "core/util/QtLoopStarter.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <string>
#include <vector>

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
    void stop();

  signals:
    void stopApp();

  public slots:
    void onStarted();

  private:
    friend class ToolThread;
    std::vector<std::string> m_argumentText;  // own copies: the application keeps pointers to them
    std::vector<char*> m_arguments;           // into m_argumentText, closed by a null
    int m_argc = 0;                           // QCoreApplication keeps a reference to it
    ToolThread* m_thread = nullptr;           // owned, made by the first start
    std::atomic<QCoreApplication*> m_application{nullptr};  // owned, made on the loop thread
    std::atomic<bool> m_stopRequested{false};  // stop came, perhaps before the loop ran
};

}  // namespace sarnel::util
