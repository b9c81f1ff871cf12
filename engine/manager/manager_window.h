#pragma once
// TManagerWindow: the channel manager's message window, a QObject on the
// engine thread that receives the engine messages (engine_messages.h) of the
// manager's channels, their KB4 collectors and the activation thread.
//
// It hands every message to its handler (the manager), except
// WM_COLLECTOR_ENDED, which it settles itself: the ended collector is
// destroyed and the cell of its channel (channel_cell.h), kept since the
// channel was destroyed, is freed.
//
// Lifetime: collectors end some time after their channel is destroyed and
// post to this window until then, so the window must outlive them. The
// manager owns the window while it lives and hands it over with Release when
// it goes: from then on the window drops every message (payloads are freed
// with their events), settles the remaining WM_COLLECTOR_ENDED and deletes
// itself after the last retired cell has gone. Lingering() counts the
// windows in that state; a host (or a test) that wants a clean exit keeps
// its event loop running until it reaches 0.
//
// The window also holds the process's libcurl state (curl_global.h) for as
// long as it lives, so no collector runs without it.
//
// Engine thread only.
#include "engine/manager/channel_cell.h"
#include "engine/manager/curl_global.h"

#include <QObject>
#include <memory>
#include <unordered_map>

class TEngineEvent;

class TManagerWindow : public QObject {
public:
  class THandler {
  public:
    // Every engine message except WM_COLLECTOR_ENDED. The event keeps what
    // the handler does not take and frees it.
    virtual void HandleEngineMessage(TEngineEvent &message) = 0;

  protected:
    ~THandler() = default;
  };

  explicit TManagerWindow(THandler &handler);
  ~TManagerWindow() override;

  // Keeps the (destroyed) channel's cell until WM_COLLECTOR_ENDED for its
  // address arrives.
  void Retire(std::unique_ptr<TChannelCell> cell);
  int RetiredCount() const { return int(retired_.size()); }

  // The handler is going: the window lives on alone until its retired cells
  // are freed (see above), or goes at once when there are none.
  static void Release(std::unique_ptr<TManagerWindow> window);

  // Released windows still waiting for collectors, in the whole process.
  static int Lingering();

protected:
  bool event(QEvent *e) override;

private:
  void CollectorEnded(TEngineEvent &message);

  THandler *handler_;
  TCurlGlobal curl_;
  std::unordered_map<const void *, std::unique_ptr<TChannelCell>> retired_;
  bool lingering_ = false;
};
