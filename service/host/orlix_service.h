#pragma once
// TOrlix_Service: the engine as a service. ServiceExecute creates the
// engine facade with the service host kind, points it at its files, lets its
// control server listen on [GENERAL] ControlPort, loads the channels, runs
// the calling thread's event loop (which drives the whole engine) until Stop,
// and then destroys the facade: the configuration is written back and every
// channel is deactivated and removed. Before it returns it lets KB4
// collector threads end (at most CollectorGraceMs) and frees what the
// facade left to the event loop, so the process exits clean.
//
// Engine thread only; a QCoreApplication must exist.
#include "service/host/service_options.h"

#include <QString>
#include <functional>
#include <memory>

class QEventLoop;
class TOrlixServer;

class TOrlix_Service {
public:
  // Files from the options; empty ones keep the engine's defaults beside
  // the executable.
  explicit TOrlix_Service(TServiceOptions options);
  ~TOrlix_Service();
  TOrlix_Service(const TOrlix_Service &) = delete;
  TOrlix_Service &operator=(const TOrlix_Service &) = delete;

  // Runs the engine until Stop; 0 after an orderly stop.
  int ServiceExecute();
  // Ends ServiceExecute's loop; also before the loop runs (a stop requested
  // while the channels were loading).
  void Stop();

  // Called once the engine is started, before the loop runs (the host
  // reports where the files are).
  std::function<void(const TOrlixServer &server)> OnStarted;

  // The running facade; null before ServiceExecute starts and after it ends.
  TOrlixServer *Server() const { return server_.get(); }

  // How long the stop waits for KB4 collector threads to end.
  static constexpr int CollectorGraceMs = 10000;

private:
  void FinishShutdown();

  TServiceOptions options_;
  std::unique_ptr<TOrlixServer> server_;
  bool stopRequested_ = false;
  QEventLoop *stopLoop_ = nullptr; // while the loop runs
};
