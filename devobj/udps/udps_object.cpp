#include "devobj/udps/udps_object.h"

#include "devlib/udps/udps.h"

namespace qvxapi {

namespace {

enum : int {
  kMsgSearchDone = 1024,
  kMsgSetupDone = 1025,
  kMsgSearchError = 1026,
  kMsgSetupError = 1027
};
enum : int { kTimerSearchDone = 0, kTimerSetupDone = 1 };

struct ErrorPayload : TPayload {
  explicit ErrorPayload(const qv_error_record &r) : Record(r) {}
  qv_error_record Record;
};

} // namespace

// The library's callbacks; the requester is the object's callback token, so
// a callback for an object that is gone (or being destroyed) is dropped.
struct TUdpsCallbacks {
  static void SearchDone(void *token) {
    TUdpsCustom::Class().WithInstance<TUdpsCustom>(token, [](TUdpsCustom &u) {
      u.TakeRecords();
      u.DoSearchDone();
    });
  }
  static void SetupDone(void *token) {
    TUdpsCustom::Class().WithInstance<TUdpsCustom>(token, [](TUdpsCustom &u) { u.DoSetupDone(); });
  }
  static void SearchFailed(void *token, const qv_error_record *rec) {
    TUdpsCustom::Class().WithInstance<TUdpsCustom>(
        token, [rec](TUdpsCustom &u) { u.DoSearchError(*rec); });
  }
  static void SetupFailed(void *token, const qv_error_record *rec) {
    TUdpsCustom::Class().WithInstance<TUdpsCustom>(token,
                                                   [rec](TUdpsCustom &u) { u.DoSetupError(*rec); });
  }

  // The library is one per process and stays started once an object used it.
  static int Start() {
    qvudps_init(); // "Init already run" after an earlier first object is fine
    qvudps_callback_struct cb;
    qvudps_clr_callback_struct(&cb);
    cb.on_search_done = SearchDone;
    cb.on_setup_done = SetupDone;
    cb.on_search_failed = SearchFailed;
    cb.on_setup_failed = SetupFailed;
    return qvudps_callback(&cb);
  }
};

TDeviceClass &TUdpsCustom::Class() {
  static TDeviceClass cls("TUdps", &TUdpsCallbacks::Start, nullptr);
  return cls;
}

TUdpsCustom::TUdpsCustom(void *owner) : TDeviceObject(Class(), owner) {}

TUdpsCustom::~TUdpsCustom() {
  StopDelivery();
  qvudps_clr_ptr(CallbackToken());
}

void TUdpsCustom::TakeRecords() {
  Count = 0;
  if (qvudps_count() <= 0)
    return;
  qvudps_rewind();
  qvudps_module *rec = nullptr;
  while (Count < MaxRecords && qvudps_record(&rec) == 0)
    Records[Count++] = rec;
}

int TUdpsCustom::Search() {
  if (State != 0)
    return -2;
  State = 1; // before the request: the worker may end it at once
  if (qvudps_search(Names, CallbackToken()) != 0) {
    State = 0;
    qv_error_record rec;
    qvudps_error(&rec);
    Refused(0, rec);
    return -1;
  }
  Accepted(0);
  return 0;
}

int TUdpsCustom::StartSetup(int index, const TUdpsDevice *device, bool flag5) {
  if (State != 0)
    return -2;
  if (index < 0 || index >= Count)
    return -3;
  qvudps_module *rec = Records[index];
  if (device != nullptr)
    UdpsDeviceToRecord(*device, rec);
  if (flag5)
    rec->flag5 = 1;
  State = 2; // before the request: the worker may end it at once
  const int r = qvudps_setup(rec, Names, CallbackToken()); // the library copies the record
  if (flag5)
    rec->flag5 = 0;
  if (r != 0) {
    State = 0;
    qv_error_record err;
    qvudps_error(&err);
    Refused(1, err);
    return -1;
  }
  Accepted(1);
  return 0;
}

int TUdpsCustom::Setup(int index, const TUdpsDevice &device) {
  return StartSetup(index, &device, false);
}

int TUdpsCustom::SetupWithKeys(int index, const TUdpsDevice &device, uint32_t k0, uint32_t k1,
                               uint32_t k2, uint32_t k3) {
  qvudps_set_setup_tea_keys(k0, k1, k2, k3);
  return Setup(index, device);
}

int TUdpsCustom::SetupWithFlag5(int index) {
  return StartSetup(index, nullptr, true);
}

int TUdpsCustom::GetCount() const {
  return State != 0 ? -2 : Count;
}

int TUdpsCustom::GetDevice(int index, TUdpsDevice *device) const {
  if (State != 0)
    return -2;
  if (index < 0 || index >= Count || device == nullptr)
    return -3;
  *device = UdpsDeviceFromRecord(*Records[index]);
  return 0;
}

TUdps::TUdps(void *owner) : TUdpsCustom(owner) {}

TUdps::~TUdps() {
  StopDelivery();
}

// State returns to idle on the worker, so an owner may start the next request
// from inside the done event.
void TUdps::DoSearchDone() {
  State = 0;
  Post(kMsgSearchDone);
}

void TUdps::DoSetupDone() {
  State = 0;
  Post(kMsgSetupDone);
}

void TUdps::DoSearchError(const qv_error_record &rec) {
  State = 0;
  Post(kMsgSearchError, 0, std::make_unique<ErrorPayload>(rec));
}

void TUdps::DoSetupError(const qv_error_record &rec) {
  State = 0;
  Post(kMsgSetupError, 0, std::make_unique<ErrorPayload>(rec));
}

void TUdps::Refused(uint8_t action, const qv_error_record &rec) {
  OnError.Fire(TSdkErrorEventArgs(this, action, rec));
}

void TUdps::Accepted(uint8_t action) {
  (action == 0 ? OnSearch : OnSetup).Fire(TSdkSimpleEventArgs(this));
}

void TUdps::HandleMessage(int message, intptr_t, TPayload *payload) {
  switch (message) {
  case kMsgSearchDone:
    StartTimer(kTimerSearchDone, DoneDelayMs); // the delay runs on the event loop, not blocking it
    break;
  case kMsgSetupDone:
    StartTimer(kTimerSetupDone, DoneDelayMs);
    break;
  case kMsgSearchError:
  case kMsgSetupError:
    if (const auto *e = PayloadAs<ErrorPayload>(payload))
      OnError.Fire(TSdkErrorEventArgs(this, message == kMsgSearchError ? 0 : 1, e->Record));
    break;
  default:
    break;
  }
}

void TUdps::TimerTick(int timer) {
  StopTimer(timer);
  (timer == kTimerSearchDone ? OnSearchDone : OnSetupDone).Fire(TSdkSimpleEventArgs(this));
}

} // namespace qvxapi
