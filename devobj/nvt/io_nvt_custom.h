#pragma once
// The NVT object's engine room: the link settings, the qvnvt handle, the
// state, the receive buffer, and the handlers of the library's callbacks
// (which run on the handle's worker thread). TIoNvt adds the events, the
// action timers and the hand-over to the owner's thread.
//
// Threads: properties and operations belong to the owner thread. The Do*
// handlers run on the worker thread under the instance's callback gate
// (TDeviceObject); they change only the atomic handle and state and the
// receive buffer (under the receive lock).
#include "devlib/nvt/nvt.h"
#include "devlib/nvt/nvt_rx_ring.h"
#include "devobj/core/device_object.h"
#include "devobj/core/event_args.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qvxapi {

class TIoNvtCustom : public TDeviceObject {
public:
  static constexpr size_t ReceiveCapacity = 100000;

  enum : uint8_t {
    StateClosed = 0,
    StateConnecting = 1, // client opened, not yet connected
    StateConnected = 2,
    StateTeaWait = 3,   // connected, waiting for the TEA exchange
    StateServer = 4,    // server opened
    StateListening = 5, // server waiting for a device
  };

  explicit TIoNvtCustom(void *owner);
  ~TIoNvtCustom() override;

  // The class's shared state ("TIoNvt", qvnvt_init/uninit).
  static TDeviceClass &Class();

  // Properties, read by Open (change them only in state 0).
  std::string Address = "192.168.1.42"; // device address (client role)
  int32_t Port = 23;                    // TCP port; 0 = any free port (server)
  bool Nvt = true;                      // telnet processing on the link
  std::string TeaKey = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6";
  bool Tea = false;
  bool WideInputs = false; // inputs are two bytes
  bool Server = false;     // server role, one device at a time
  // Server role: the local address listened on. All interfaces unless set.
  std::string ListenAddress = "0.0.0.0";

  int32_t Handle() const { return handle_.load(); }
  uint8_t State() const { return state_.load(); }

  // Owner operations: 0 success, -1 refused by the library, -2 wrong state,
  // -3 invalid key text.
  virtual int Open();
  virtual int Close();
  virtual int ClientClose();
  // Queues `count` bytes for the device: count, -1 refused (count outside
  // 1..102400, queue full, not connected), -2 in state 0.
  virtual int Write(const void *bytes, int count);
  // Takes up to `size` received bytes; the number copied.
  int Read(void *buffer, int size);
  int Available() const;

  // Fills `error` from the handle's error record, or from the library's
  // module-level record when `module` is set or no handle is open. 0 when the
  // code means no error (0 or 1), else -1.
  virtual int GetError(TSdkError &error, bool module);

  // Server role: the port actually listened on once listening, else 0.
  int ListenPort() const;

protected:
  // Library callback handlers (worker thread), in slot order.
  virtual void DoInputChange(const qvnvt_inputs &inputs) = 0;
  virtual void DoConnectFailed(const qv_error_record &error) = 0;
  virtual void DoConnected() = 0;
  virtual void DoLost(const qv_error_record &error) = 0;
  virtual void DoReceive(const uint8_t *bytes, int count) = 0;
  virtual void DoClient() = 0;
  virtual void DoClientFailed() = 0;
  virtual void DoListen() = 0;
  virtual void DoListenFailed(const qv_error_record &error) = 0;
  virtual void DoTeaFailed(const qv_error_record &error) = 0;
  virtual void DoTeaOk() = 0;

  // Stores received bytes, the oldest making room (receive lock).
  void StoreReceived(const uint8_t *bytes, int count);
  void SetState(uint8_t s) { state_.store(s); }
  void SetHandle(int32_t h) { handle_.store(h); }
  // Closes the handle without events; the most-derived destructor calls it
  // after StopDelivery.
  void Shutdown();

private:
  friend struct TIoNvtCallbacks;
  std::atomic<int32_t> handle_{-1};
  std::atomic<uint8_t> state_{StateClosed};
  mutable std::mutex receiveLock_;
  qvnvt_rx_ring receive_{ReceiveCapacity};
};

// Four key words from a key text: each 8-character group read as a
// hexadecimal number up to its first character that is not a hex digit.
void IoNvtKeyWords(const std::string &text, uint32_t words[4]);

} // namespace qvxapi
