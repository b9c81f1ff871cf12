#pragma once
// TTcps: the configuration reader. Reads a KB2 device's settings over its
// quiet configuration port, writes them back, or restarts the device, and
// reports every step as an event on the owner's thread.
//
// Events, in slot order: OnOpen (Open succeeded), OnStart (a request was
// accepted), OnReadConnect / OnWriteConnect (the request's connection is up,
// fired only while the request still runs), OnRead, OnWrite, OnCommand (the
// request finished), OnClose (TTcpsCloseEventArgs: host, port, the state
// before), OnError (TSdkErrorEventArgs, Kind = action: 0 open, 1 close,
// 2 connect, 3 read, 4 write, 5 command).
//
// A refusal by the library fires OnError at once, inside the operation; a
// failure during a request fires OnError later with the action of the step
// (2 for the connection, else the request's; a failed TEA exchange counts as
// the request's) and returns the state to 1. Wrong-state (-2) and bad-key
// (-3) results fire nothing. After a failure the module refuses further
// requests: Close and Open again.
//
// Usage:
//
//   TTcps tcps(this);
//   tcps.Host = "10.0.0.7";
//   tcps.SetOnRead(MakeHandler(this, &TWizard::TcpsRead));  // GetConfig there, then Close
//   tcps.SetOnError(MakeHandler(this, &TWizard::TcpsError)); // Close there
//   tcps.Open();
//   tcps.Read();
//
// Threads: as TTcpsCustom. Handlers may start the next operation, close or
// destroy the object. Nothing reaches an object after it was destroyed, and
// after a Close nothing more of the closed module's request is reported.
#include "devobj/core/event_handler.h"
#include "devobj/tcps/tcps_args.h"
#include "devobj/tcps/tcps_custom.h"

#include <memory>

namespace qvxapi {

class TTcps : public TTcpsCustom {
public:
  // Throws TSdkException ("Too many instaces of class TTcps.") for the 101st
  // simultaneous instance.
  explicit TTcps(void *owner);
  // Closes a held module without events.
  ~TTcps() override;

  int Open() override;  // OnOpen, or OnError (0) with the library's record
  int Close() override; // OnClose, or OnError (1)
  int Read() override;  // OnStart, or OnError (3)
  int Write(const TTcpsConfig &config, bool restart) override; // OnStart, or OnError (4)
  int SendCommand() override;                                  // OnStart, or OnError (5)

  using SimpleHandler = std::unique_ptr<TEventHandlerOf<TSdkSimpleEventArgs>>;
  void SetOnOpen(SimpleHandler h) { OnOpen.Assign(std::move(h)); }
  void SetOnStart(SimpleHandler h) { OnStart.Assign(std::move(h)); }
  void SetOnReadConnect(SimpleHandler h) { OnReadConnect.Assign(std::move(h)); }
  void SetOnRead(SimpleHandler h) { OnRead.Assign(std::move(h)); }
  void SetOnWriteConnect(SimpleHandler h) { OnWriteConnect.Assign(std::move(h)); }
  void SetOnWrite(SimpleHandler h) { OnWrite.Assign(std::move(h)); }
  void SetOnCommand(SimpleHandler h) { OnCommand.Assign(std::move(h)); }
  void SetOnClose(std::unique_ptr<TEventHandlerOf<TTcpsCloseEventArgs>> h) {
    OnClose.Assign(std::move(h));
  }
  void SetOnError(std::unique_ptr<TEventHandlerOf<TSdkErrorEventArgs>> h) {
    OnError.Assign(std::move(h));
  }

protected:
  void DoConnected() override;
  void DoConnectFailed(const qv_error_record &error) override;
  void DoReadDone() override;
  void DoReadFailed(const qv_error_record &error) override;
  void DoWriteDone() override;
  void DoWriteFailed(const qv_error_record &error) override;
  void DoCommandDone() override;
  void DoCommandFailed(const qv_error_record &error) override;
  void DoAuthFailed(const qv_error_record &error, uint8_t action) override;

  void HandleMessage(int message, intptr_t value, TPayload *payload) override;

private:
  void PostError(int message, const qv_error_record &error, uint8_t action);
  void FireError(uint8_t action, const qv_error_record &rec);

  TEventSlot<TSdkSimpleEventArgs> OnOpen, OnStart, OnReadConnect, OnRead, OnWriteConnect, OnWrite,
      OnCommand;
  TEventSlot<TTcpsCloseEventArgs> OnClose;
  TEventSlot<TSdkErrorEventArgs> OnError;
};

} // namespace qvxapi
