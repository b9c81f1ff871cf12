#pragma once
// TKbDowl: the KB2 download object. One qvdowtty handle at a time for one of
// four actions (Download, DownloadAll, DeleteBuffer, Listen); received bytes
// wait in the receive buffer for Read; every library callback becomes an
// event on the owner's thread, in the order the library produced them.
//
// Threads: create, use and destroy it on a thread running a Qt event loop;
// all events fire there (never inside an operation's caller on another
// thread). An event handler may start the next action, or destroy the object.
//
// Inactivity timer: while a link is open it closes the link (client role) or
// drops the device (server role, ClientClose) after Timeout ms without
// activity: -1 = automatic, 15000 ms with REPBUF and 25000 ms otherwise; 0 =
// no timer. Received chunks restart it, except that with REPBUF a plain
// Download only counts chunks of more than 900 bytes (the device's
// keep-alive replays stay below that); a busy link restarts it at most every
// 250 ms (every eighth of a shorter time-out), which ends the link at the
// same time for any time-out of a second or more.
//
// OnError kinds: 0 Open refused by the library, 1 Close or ClientClose
// failed, 2 connecting to the device failed (code 87), 3 listening failed
// (code 86), 4 authentication failed (code 79 or a server-side TEA failure),
// 5 the worker ended for any other reason, 6 no receive page memory (77).
//
// Usage (the owner reads from OnReceive; Length is exactly what was stored
// since the last OnReceive: chunks that arrive before the owner gets to the
// event are reported by it together, never across another event):
//
//   TKbDowl kb(this);
//   kb.Address = "10.0.0.7"; kb.Port = 4001; kb.Mode = 1;
//   kb.SetOnReceive(MakeHandler(this, &TConnection::KbReceive));
//   kb.SetOnDisconnect(MakeHandler(this, &TConnection::KbDisconnect));
//   kb.Download();
//   void TConnection::KbReceive(const TKbDowlReceiveEventArgs &e) {
//     std::vector<char> buf(e.Length); buf.resize(kb.Read(buf.data(), e.Length)); ...
//   }
#include "devobj/core/event_handler.h"
#include "devobj/kbdowl/kb_dowl_args.h"
#include "devobj/kbdowl/kb_dowl_custom.h"

#include <memory>

namespace qvxapi {

class TKbDowl : public TKbDowlCustom {
public:
  // Throws TSdkException ("Too many instaces of class TKbDowl.") for the
  // 101st simultaneous instance.
  explicit TKbDowl(void *owner);
  // Closes an open link without events.
  ~TKbDowl() override;

  int Open() override; // fires OnError (kind 0) on -1, OnConnecting on 0 (client)
  // Fires OnError (kind 1); else OnReceive for stored bytes not yet reported
  // (the worker has ended, nothing follows them), then OnServerClose or
  // OnDisconnect.
  int Close() override;
  int ClientClose() override; // fires OnError (kind 1) on -1

  void SetOnConnecting(std::unique_ptr<TEventHandlerOf<TSdkSimpleEventArgs>> h) {
    onConnecting_.Assign(std::move(h));
  }
  void SetOnDevice(std::unique_ptr<TEventHandlerOf<TKbDowlDeviceEventArgs>> h) {
    onDevice_.Assign(std::move(h));
  }
  void SetOnDisconnect(std::unique_ptr<TEventHandlerOf<TKbDowlDisconnectEventArgs>> h) {
    onDisconnect_.Assign(std::move(h));
  }
  void SetOnReceive(std::unique_ptr<TEventHandlerOf<TKbDowlReceiveEventArgs>> h) {
    onReceive_.Assign(std::move(h));
  }
  void SetOnServerClose(std::unique_ptr<TEventHandlerOf<TSdkSimpleEventArgs>> h) {
    onServerClose_.Assign(std::move(h));
  }
  void SetOnListen(std::unique_ptr<TEventHandlerOf<TSdkSimpleEventArgs>> h) {
    onListen_.Assign(std::move(h));
  }
  void SetOnAutoDetect(std::unique_ptr<TEventHandlerOf<TKbDowlAutoDetectEventArgs>> h) {
    onAutoDetect_.Assign(std::move(h));
  }
  void SetOnError(std::unique_ptr<TEventHandlerOf<TSdkErrorEventArgs>> h) {
    onError_.Assign(std::move(h));
  }

protected:
  bool DoConnect(const char *ip, int port) override;
  bool DoDisconnect(const char *ip, int port) override;
  bool DoStop(const qv_error_record &error) override;
  bool DoServerError(const qv_error_record &error) override;
  bool DoReceive(const uint8_t *bytes, int count) override;
  bool DoFinish() override;
  bool DoDetect(int nvt, int tea, int repbuf) override;
  bool DoListen() override;

  void HandleMessage(int message, intptr_t value, TPayload *payload) override;
  void TimerTick(int timer) override;

private:
  void FireError(uint8_t kind, const qv_error_record &rec);
  void FireHandleError(uint8_t kind, bool module);
  void FireUnreported(uint64_t report);
  // Worker thread: posts an event other than a receive report; bytes stored
  // before it are reported before it.
  void PostEvent(int message, std::unique_ptr<TPayload> payload = nullptr);

  int64_t timerStartedMs_ = 0; // worker thread: last restart of the inactivity timer

  TEventSlot<TSdkSimpleEventArgs> onConnecting_;
  TEventSlot<TKbDowlDeviceEventArgs> onDevice_;
  TEventSlot<TKbDowlDisconnectEventArgs> onDisconnect_;
  TEventSlot<TKbDowlReceiveEventArgs> onReceive_;
  TEventSlot<TSdkSimpleEventArgs> onServerClose_;
  TEventSlot<TSdkSimpleEventArgs> onListen_;
  TEventSlot<TKbDowlAutoDetectEventArgs> onAutoDetect_;
  TEventSlot<TSdkErrorEventArgs> onError_;
};

} // namespace qvxapi
