#pragma once
// The NVT object: one qvnvt handle as a device object whose events fire on
// the owner's thread. As the install wizard uses it: set Address and Port,
// Open, Write a request, collect the answer with Read from OnReceive, Close.
//
// Events and their records:
//   OnDevice (TIoNvtDeviceEventArgs)    the device is there: connected (with
//       Tea: after the TEA exchange, the first data, or TeaWait seconds)
//   OnConnecting (TSdkSimpleEventArgs)  client opened; server with Tea: a
//       device was accepted and is being challenged
//   OnDisconnect (TIoNvtDeviceEventArgs) the connection ended (device left,
//       send failed) or the client was closed
//   OnListen, OnServerClose (TSdkSimpleEventArgs)
//   OnInputChange (TIoNvtInputEventArgs)
//   OnReceive (TIoNvtReceiveEventArgs)  bytes were added to the receive buffer
//   OnError (TSdkErrorEventArgs), Kind: 0 open refused or connect failed,
//       1 close failed, 6 write failed, 9 TEA failed, 10 connection ended for
//       another reason, 11 dropping the device failed, 12 listening failed or
//       address and port already in use
//
// Threads: construct, use and destroy on a thread with a Qt event loop.
#include "devobj/core/event_handler.h"
#include "devobj/nvt/io_nvt_args.h"
#include "devobj/nvt/io_nvt_custom.h"

namespace qvxapi {

class TIoNvt : public TIoNvtCustom {
public:
  static constexpr int ActionCount = 8;
  static constexpr int ActionTeaWait = 7;

  explicit TIoNvt(void *owner);
  ~TIoNvt() override;

  int32_t TeaWait = 2; // seconds a client with Tea waits before it reports the device

  int Open() override;
  int Close() override;
  int ClientClose() override;
  int Write(const void *bytes, int count) override;

  TEventSlot<TIoNvtDeviceEventArgs> OnDevice;
  TEventSlot<TSdkSimpleEventArgs> OnConnecting;
  TEventSlot<TIoNvtDeviceEventArgs> OnDisconnect;
  TEventSlot<TSdkSimpleEventArgs> OnListen;
  TEventSlot<TSdkSimpleEventArgs> OnServerClose;
  TEventSlot<TIoNvtInputEventArgs> OnInputChange;
  TEventSlot<TIoNvtReceiveEventArgs> OnReceive;
  TEventSlot<TSdkErrorEventArgs> OnError;

  void SetOnDevice(std::unique_ptr<TEventHandlerOf<TIoNvtDeviceEventArgs>> h) {
    OnDevice.Assign(std::move(h));
  }
  void SetOnConnecting(std::unique_ptr<TEventHandlerOf<TSdkSimpleEventArgs>> h) {
    OnConnecting.Assign(std::move(h));
  }
  void SetOnDisconnect(std::unique_ptr<TEventHandlerOf<TIoNvtDeviceEventArgs>> h) {
    OnDisconnect.Assign(std::move(h));
  }
  void SetOnListen(std::unique_ptr<TEventHandlerOf<TSdkSimpleEventArgs>> h) {
    OnListen.Assign(std::move(h));
  }
  void SetOnServerClose(std::unique_ptr<TEventHandlerOf<TSdkSimpleEventArgs>> h) {
    OnServerClose.Assign(std::move(h));
  }
  void SetOnInputChange(std::unique_ptr<TEventHandlerOf<TIoNvtInputEventArgs>> h) {
    OnInputChange.Assign(std::move(h));
  }
  void SetOnReceive(std::unique_ptr<TEventHandlerOf<TIoNvtReceiveEventArgs>> h) {
    OnReceive.Assign(std::move(h));
  }
  void SetOnError(std::unique_ptr<TEventHandlerOf<TSdkErrorEventArgs>> h) {
    OnError.Assign(std::move(h));
  }

protected:
  void DoInputChange(const qvnvt_inputs &inputs) override;
  void DoConnectFailed(const qv_error_record &error) override;
  void DoConnected() override;
  void DoLost(const qv_error_record &error) override;
  void DoReceive(const uint8_t *bytes, int count) override;
  void DoClient() override;
  void DoClientFailed() override;
  void DoListen() override;
  void DoListenFailed(const qv_error_record &error) override;
  void DoTeaFailed(const qv_error_record &error) override;
  void DoTeaOk() override;

  void HandleMessage(int message, intptr_t value, TPayload *payload) override;
  void TimerTick(int timer) override;

private:
  void StopActions();
  void FireError(uint8_t kind, const qv_error_record &rec);
  void FireDevice(TEventSlot<TIoNvtDeviceEventArgs> &slot);
  std::mutex actionLock_; // starting and stopping the action timers
};

} // namespace qvxapi
