#pragma once
// TUdps: the UDP device search and setup as an object on the owner's thread.
//
// The owner calls Search or Setup and learns the outcome through events fired
// on its thread: OnSearch / OnSetup at once when the library accepted the
// request, OnSearchDone / OnSetupDone about 200 ms after the library ended it,
// OnError (Kind 0 search, 1 setup) for a refusal (at once) or a failure found
// by the worker (later). A failed setup gives OnError, then OnSetupDone.
//
// Results: 0 success, -1 the library refused (OnError fired), -2 busy (State
// not 0), -3 device index outside 0..Count-1. The device list is the one of
// the last search, valid from OnSearchDone until the next search is accepted.
//
// Threads: construct, call and destroy on one thread with a Qt event loop.
// The library starts with the first object and stays started (it is one per
// process); destroying an object makes the library forget it, and messages
// still queued for it are dropped.
#include "devobj/core/device_object.h"
#include "devobj/core/event_handler.h"
#include "devobj/udps/udps_device.h"

#include <atomic>
#include <cstdint>

struct qvudps_module;

namespace qvxapi {

class TUdpsCustom : public TDeviceObject {
public:
  static constexpr int MaxRecords = 256;
  static TDeviceClass &Class();

  explicit TUdpsCustom(void *owner);
  ~TUdpsCustom() override;

  int Search();
  int Setup(int index, const TUdpsDevice &device);
  int SetupWithKeys(int index, const TUdpsDevice &device, uint32_t k0, uint32_t k1, uint32_t k2,
                    uint32_t k3);
  int SetupWithFlag5(int index);
  int GetCount() const;
  int GetDevice(int index, TUdpsDevice *device) const;
  uint8_t GetState() const { return State.load(); }

protected:
  // Worker thread, while the library holds its lock.
  virtual void DoSearchDone() = 0;
  virtual void DoSetupDone() = 0;
  virtual void DoSearchError(const qv_error_record &rec) = 0;
  virtual void DoSetupError(const qv_error_record &rec) = 0;
  // Owner thread: the library refused a request (action 0 search, 1 setup).
  virtual void Refused(uint8_t action, const qv_error_record &rec) = 0;
  virtual void Accepted(uint8_t action) = 0;

  std::atomic<uint8_t> State{0}; // 0 idle, 1 searching, 2 setting up

private:
  friend struct TUdpsCallbacks;
  int StartSetup(int index, const TUdpsDevice *device, bool flag5);
  void TakeRecords(); // worker thread

  int Count = 0;
  qvudps_module *Records[MaxRecords] = {};
  const int Names = 1;
};

class TUdps : public TUdpsCustom {
public:
  explicit TUdps(void *owner);
  ~TUdps() override;

  void SetOnSearch(std::unique_ptr<TEventHandlerOf<TSdkSimpleEventArgs>> h) {
    OnSearch.Assign(std::move(h));
  }
  void SetOnSearchDone(std::unique_ptr<TEventHandlerOf<TSdkSimpleEventArgs>> h) {
    OnSearchDone.Assign(std::move(h));
  }
  void SetOnSetup(std::unique_ptr<TEventHandlerOf<TSdkSimpleEventArgs>> h) {
    OnSetup.Assign(std::move(h));
  }
  void SetOnSetupDone(std::unique_ptr<TEventHandlerOf<TSdkSimpleEventArgs>> h) {
    OnSetupDone.Assign(std::move(h));
  }
  void SetOnError(std::unique_ptr<TEventHandlerOf<TSdkErrorEventArgs>> h) {
    OnError.Assign(std::move(h));
  }

  // Delay between the library's end and the done events.
  static constexpr int DoneDelayMs = 200;

protected:
  void DoSearchDone() override;
  void DoSetupDone() override;
  void DoSearchError(const qv_error_record &rec) override;
  void DoSetupError(const qv_error_record &rec) override;
  void Refused(uint8_t action, const qv_error_record &rec) override;
  void Accepted(uint8_t action) override;
  void HandleMessage(int message, intptr_t value, TPayload *payload) override;
  void TimerTick(int timer) override;

private:
  TEventSlot<TSdkSimpleEventArgs> OnSearch, OnSearchDone, OnSetup, OnSetupDone;
  TEventSlot<TSdkErrorEventArgs> OnError;
};

} // namespace qvxapi
