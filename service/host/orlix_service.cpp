#include "service/host/orlix_service.h"

#include "control/facade/orlix_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <utility>

TOrlix_Service::TOrlix_Service(TServiceOptions options) : options_(std::move(options)) {}

TOrlix_Service::~TOrlix_Service() = default;

int TOrlix_Service::ServiceExecute() {
  server_ = std::make_unique<TOrlixServer>(hkService);
  if (options_.IniFile.isEmpty())
    server_->UseDefaultIniFile();
  else
    server_->SetIniFileName(options_.IniFile);
  server_->SetLogFileName(options_.LogFile);
  server_->SetListenAddress(options_.ListenAddress);
  server_->ListenFromIni(); // a failure is logged; data collection goes on
  server_->Start();
  if (OnStarted)
    OnStarted(*server_);

  if (!stopRequested_) {
    QEventLoop loop;
    stopLoop_ = &loop;
    loop.exec();
    stopLoop_ = nullptr;
  }
  server_.reset();
  FinishShutdown();
  return 0;
}

void TOrlix_Service::FinishShutdown() {
  // KB4 collectors end on their own threads after their channels and are
  // destroyed on this one; give them a bounded time.
  if (TOrlixServer::LingeringCollectors() > 0) {
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (TOrlixServer::LingeringCollectors() == 0 || waited.elapsed() >= CollectorGraceMs)
        loop.quit();
    });
    poll.start();
    loop.exec();
  }
  // Sockets of the closed control connections were handed to the event
  // loop for deletion, which no longer runs.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TOrlix_Service::Stop() {
  stopRequested_ = true;
  if (stopLoop_ != nullptr)
    stopLoop_->quit();
}
