#pragma once
// TTcpsCustom: one module of the quiet configuration family behind an object
// on the owner's thread. It opens a module for one KB2 device, starts a read,
// a write or the restart command "R", and receives the library's callbacks
// (on the module's session thread) in the Do* operations, which only change
// the state and hand over to TTcps.
//
// States: 0 closed, 1 open, 2 reading, 3 writing, 4 sending the command. A
// request that ends (done or failed) returns the state to 1. A module whose
// request failed refuses further requests: close and open again.
//
// Results: 0 success, -1 the library refused or failed, -2 not in the state
// the operation needs, -3 malformed TEA key text.
//
// Threads: construct, operate and destroy on one thread running a Qt event
// loop. The Do* operations run on a session thread under the instance's
// callback gate (TDeviceObject); they never run after the object has started
// to go away.
#include "devlib/quiet/quiet_conf.h"
#include "devobj/core/device_object.h"
#include "devobj/tcps/tcps_config.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace qvxapi {

class TTcpsCustom : public TDeviceObject {
public:
  enum : uint8_t {
    StateClosed = 0,
    StateOpen = 1,
    StateReading = 2,
    StateWriting = 3,
    StateCommand = 4,
  };

  // The first instance starts the library (qvquiet_conf_init); counted, so a
  // program that started it itself keeps it running.
  explicit TTcpsCustom(void *owner);
  // Closes a held module without events; the last instance stops the library.
  ~TTcpsCustom() override;

  // The class's shared state ("TTcps", qvquiet_conf_init/uninit).
  static TDeviceClass &Class();

  // Properties, read by Open.
  std::string Host = "192.168.1.42";
  int32_t ConfigPort = QVQUIET_DEFAULT_PORT;
  uint32_t Tea = 0; // nonzero: answer the device's TEA challenge
  std::string TeaKey = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6";

  int32_t GetModule() const { return Module.load(); } // -1 without module
  uint8_t GetState() const { return State.load(); }

  // -2 unless closed; -3 when TeaKey is neither empty nor 35 characters with
  // ":" after each of the first three groups of 8; -1 when the library
  // refuses; 0: state 1.
  virtual int Open();
  // -2 when closed; -1 when the library could not stop the session; 0: state 0.
  virtual int Close();
  // -2 unless open (state 1); -1 refused; 0: state 2, 3 or 4 until the
  // request ends. Write sends the set fields of `config`, then "R\r" when
  // `restart` is set. SendCommand sends "R\r".
  virtual int Read();
  virtual int Write(const TTcpsConfig &config, bool restart);
  virtual int SendCommand();
  // The module's record once a request has finished, converted. -2 when
  // closed, -1 when the library has none (request running or failed).
  int GetConfig(TTcpsConfig &config);

  // The library's error record of the module (slot 0's without one).
  qv_error_record LastError() const;

protected:
  // Session thread, callback gate held.
  virtual void DoConnected();
  virtual void DoConnectFailed(const qv_error_record &error);
  virtual void DoReadDone();
  virtual void DoReadFailed(const qv_error_record &error);
  virtual void DoWriteDone();
  virtual void DoWriteFailed(const qv_error_record &error);
  virtual void DoCommandDone();
  virtual void DoCommandFailed(const qv_error_record &error);
  // The TEA exchange failed; `action` is the running request's error action
  // code (3 read, 4 write, 5 command).
  virtual void DoAuthFailed(const qv_error_record &error, uint8_t action);

  // Stops callbacks and messages, then closes a held module without events.
  // The most-derived destructor calls it first; idempotent.
  void Shutdown();

  // Counts the modules this object opened; messages carry it so that those
  // of an earlier module are recognised after a Close.
  uint32_t Session() const { return session_.load(); }

  std::atomic<int32_t> Module{-1};
  std::atomic<uint8_t> State{StateClosed};

private:
  friend struct TTcpsCallbacks;
  int StartRequest(uint8_t state, const std::function<int(int)> &request);

  std::atomic<uint32_t> session_{0};
};

} // namespace qvxapi
