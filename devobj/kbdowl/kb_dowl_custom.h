#pragma once
// The download object's engine room: the link settings, the qvdowtty handle,
// the link state, the receive buffer, and the handlers of the library's
// callbacks (which run on the handle's worker thread). TKbDowl adds the
// events, the inactivity timer and the hand-over to the owner's thread.
//
// Threads: properties and operations belong to the owner thread. The Do*
// handlers run on the worker thread under the instance's callback gate
// (TDeviceObject); they change only the atomic state, the receive buffer
// (under the receive lock) and flags the owner reads after the worker ended.
//
// Receive buffer: a chunk that does not fit is not dropped. The worker waits
// (holding back the link's TCP reads, so the device's flow control acts)
// until the owner has Read enough to store it: a chunk of up to StorePart
// bytes whole, a larger one (a plain RAW link reads up to 64 KiB at once) in
// parts of at least StorePart bytes as room appears. OnReceive reports
// exactly the bytes stored. The wait watches the link's stop flag, so Close
// ends it within a fraction of a second: the rest of that one chunk is then
// kept beyond the capacity (the library has already counted, and in REPBUF
// will confirm, those bytes) and read after the others, and so are the bytes
// a RAW link still takes from its socket before it closes (bounded by the
// library); nothing else arrives once the flag is down. ClientClose does not
// end the wait (the drop follows once the owner has read). Destruction ends
// it at once.
//
// REPBUF confirmations: the device is told it may forget data only once the
// owner has read (and so stored) it. Before each confirmation the worker
// waits until the owner has read everything delivered; when the link is
// being closed (or the object destroyed) it cannot wait: what is still
// unread is then dropped and the pointer confirmed is the first byte of it,
// so the device sends those bytes again next time instead of forgetting them.
#include "devlib/dowtty/dowtty.h"
#include "devobj/core/device_object.h"
#include "devobj/core/event_args.h"
#include "devobj/kbdowl/circ_buffer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qvxapi {

class TKbDowlCustom : public TDeviceObject {
public:
  static constexpr size_t ReceiveCapacity = 100000;
  static constexpr size_t StorePart = 2048; // see "Receive buffer" above

  // Link states.
  enum : uint8_t {
    StateClosed = 0,
    StateConnecting = 1, // client link opened, not yet connected
    StateConnected = 2,  // plain download (client) or device accepted (server)
    StateReadAll = 3,    // whole-ring download
    StateDelete = 4,     // buffer delete
    StateServer = 5,     // server link opened
    StateWaiting = 6,    // listening / between devices / client link ended, handle open
  };

  explicit TKbDowlCustom(void *owner);
  ~TKbDowlCustom() override;

  // The class's shared state ("TKbDowl", qvdowtty_init/uninit).
  static TDeviceClass &Class();

  // Properties, read by Open (change them only while the state is 0).
  std::string Address = "192.168.1.42"; // device address (client role)
  int32_t Port = 23;                    // TCP port (both roles); 0 = any free port (server)
  bool Server = false;                  // server role
  bool Nvt = true;                      // telnet framing
  bool Tea = false;                     // TEA authentication
  uint8_t Mode = 0;                     // 0 RAW, 1 REPBUF, 2 AUTO
  int32_t Timeout = -1; // inactivity ms; -1 automatic (15000 REPBUF, 25000 else); 0 none
  std::string TeaKey = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6";

  int32_t Handle() const { return handle_.load(); } // -1 when none
  uint8_t State() const { return state_.load(); }

  // Owner operations: 0 success, -1 refused by the library, -2 busy or wrong
  // state, -3 invalid key text, -4 wrong mode, -5 wrong role.
  virtual int Open();
  int Download();     // -2 unless state 0
  int DownloadAll();  // -2 unless state 0, -4 unless Mode 1, -5 in the server role
  int DeleteBuffer(); // as DownloadAll
  int Listen();       // -2 unless state 0, -4 with Mode 2, -5 outside the server role
  virtual int Close();
  virtual int ClientClose();

  // Takes up to `size` received bytes; returns the number copied.
  int Read(void *buffer, int size);
  // Bytes waiting in the receive buffer.
  int Available() const;

  // Fills `error` from the handle's error record, or from the library's
  // module-level record when `module` is set or no handle is open. Returns
  // 0 when the code means no error (0 or 1), else -1.
  virtual int GetError(TSdkError &error, bool module);

  // Server role: the port actually listened on (after OnListen); 0 before.
  int ListenPort() const;

protected:
  // Library callback handlers (worker thread). Each returns false when the
  // callback is to be ignored (for example the probing connection of
  // auto-detection).
  virtual bool DoConnect(const char *ip, int port);
  virtual bool DoDisconnect(const char *ip, int port);
  virtual bool DoStop(const qv_error_record &error);
  virtual bool DoServerError(const qv_error_record &error);
  virtual bool DoReceive(const uint8_t *bytes, int count);
  virtual bool DoFinish();
  virtual bool DoDetect(int nvt, int tea, int repbuf);
  virtual bool DoListen();
  // REPBUF: before the library confirms `pointer` (see above). 0: confirm
  // it, possibly lowered.
  virtual int DoCommit(uint32_t &pointer);

  // Stores a received chunk as described above. Stored bytes wait for a
  // report (OnReceive); `announce(report)` is called (receive lock not held)
  // only when they are the first not yet reported since the last boundary,
  // so one message announces a whole burst, however many chunks it takes.
  // Returns the total stored (always `count`, unless the object is being
  // destroyed).
  size_t StoreReceived(const uint8_t *bytes, size_t count,
                       const std::function<void(uint64_t report)> &announce);
  // Worker thread, before posting any other event: bytes stored from now on
  // are reported after that event, those before it ahead of it.
  void ReceiveBoundary();

  // Bytes stored and not yet taken, up to the announcement `report` (those
  // stored after a later boundary wait for their own; UINT64_MAX: all, once
  // the link has ended); 0: nothing new, or already taken, or dropped at a
  // close.
  size_t TakeUnreported(uint64_t report);

  // Ends a receive wait for good and stops all callbacks, then closes the
  // handle without events. The most-derived destructor calls it first.
  void Shutdown();

  // Worker-thread view of what Open set up.
  int TimerInterval() const { return timerInterval_.load(); }
  bool RepBufInEffect() const { return repbuf_.load(); }
  // Address and port given to the library at Open.
  const std::string &OpenAddress() const { return openAddress_; }
  int OpenPort() const { return openPort_; }
  // Inside a Do* handler: the state before the link ended, for a server
  // device that is reported gone after its worker ended on its own.
  bool CallbackIsLate() const { return late_; }
  uint8_t EndedState() const { return endedState_; }
  // Set by Close when the worker had already ended on its own meanwhile (its
  // stop message reports the end, so Close must not report it again).
  bool CloseFoundLinkEnded() const { return closeFoundEnded_; }

private:
  // DownloadAll and DeleteBuffer: a REPBUF client pass that reads all or deletes.
  int OpenRepbufPass(bool readAll, bool erase);
  friend struct TKbDowlCallbacks;

  std::atomic<int32_t> handle_{-1};
  qvdowtty_settings settings_{};
  std::atomic<uint8_t> state_{StateClosed};
  mutable std::mutex rxLock_;
  std::condition_variable rxRoom_;
  TCircBuffer rx_{ReceiveCapacity};
  std::vector<uint8_t> spill_; // rxLock_: a chunk's rest kept at a close; read after rx_
  bool destroying_ = false;    // rxLock_: nothing is stored any more
  // rxLock_: stored bytes no OnReceive has reported yet, of the current
  // announcement (report_) and of earlier ones cut off by a boundary.
  uint64_t report_ = 0;
  size_t unreported_ = 0;
  std::vector<std::pair<uint64_t, size_t>> earlier_;
  // Worker thread: the REPBUF pointer after the chunk being delivered, after
  // the last byte kept in the buffer, and whether a delivered byte was not kept.
  uint32_t chunkEnd_ = 0;
  uint32_t keptEnd_ = 0;
  bool behind_ = false;
  std::atomic<int32_t> timerInterval_{0};
  std::atomic<bool> repbuf_{false};
  std::atomic<bool> detectDone_{false};
  bool wantReadAll_ = false; // owner thread: the action Open is called for
  bool wantDelete_ = false;
  // Written by Open under the callback gate, read by the handlers:
  std::string openAddress_;
  int openPort_ = 0;
  int32_t openTimeout_ = -1;

  // Callback gate held for these:
  int32_t endedHandle_ = -1; // handle whose worker reported its own end
  uint8_t endedState_ = 0;
  bool late_ = false;
  bool closeFoundEnded_ = false;
};

} // namespace qvxapi
