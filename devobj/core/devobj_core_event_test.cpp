// Event slots, delegates and the error records.
#include "devobj/core/event_handler.h"
#include "devobj/core/sdk_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace qvxapi;

namespace {

// A record that carries a sender and an int, used by every slot test.
struct TTestArgs : TEventArgs {
  TTestArgs(TSdkObject *sender, int v) : TEventArgs(sender), Value(v) {}
  int Value;
};

struct Listener {
  std::vector<int> seen;
  // Appends each value, so seen lists the values in firing order.
  void Handle(const TTestArgs &a) { seen.push_back(a.Value); }
};

// Counts its own destruction.
struct TrackedHandler : TEventHandlerOf<TTestArgs> {
  // Writes its name to the log when invoked and "~" plus its name when destroyed, so the log shows
  // calls and destruction interleaved.
  TrackedHandler(std::vector<std::string> *log, std::string name)
      : log_(log), name_(std::move(name)) {}
  ~TrackedHandler() override { log_->push_back("~" + name_); }
  void InvokeWith(const TTestArgs &) override { log_->push_back(name_); }
  std::vector<std::string> *log_;
  std::string name_;
};

} // namespace

// An unassigned slot reports Assigned false, and Fire then calls nothing.
TEST(EventSlot, EmptySlotFiresNothing) {
  TEventSlot<TTestArgs> slot;
  EXPECT_FALSE(slot.Assigned());
  slot.Fire(TTestArgs(nullptr, 1)); // no effect, no crash
}

TEST(EventSlot, MemberHandlerGetsSenderAndRecord) {
  TSdkObject sender(nullptr);
  Listener l;
  TEventSlot<TTestArgs> slot;
  slot.Assign(MakeHandler(&l, &Listener::Handle));
  slot.Fire(TTestArgs(&sender, 5));
  slot.Fire(TTestArgs(&sender, 6));
  EXPECT_EQ(l.seen, (std::vector<int>{5, 6}));

  const TSdkObject *got = nullptr;
  // A lambda handler receives the record's Sender, which is the object passed to TTestArgs.
  slot.Assign(MakeHandler<TTestArgs>([&](const TTestArgs &a) { got = a.Sender; }));
  slot.Fire(TTestArgs(&sender, 7));
  EXPECT_EQ(got, &sender);
}

// Assigning b destroys a immediately; only b runs, and it is destroyed when the slot leaves scope.
TEST(EventSlot, SecondHandlerDestroysTheFirstAndAloneIsCalled) {
  std::vector<std::string> log;
  {
    TEventSlot<TTestArgs> slot;
    slot.Assign(std::make_unique<TrackedHandler>(&log, "a"));
    slot.Assign(std::make_unique<TrackedHandler>(&log, "b"));
    EXPECT_EQ(log, (std::vector<std::string>{"~a"}));
    slot.Fire(TTestArgs(nullptr, 0));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"~a", "b", "~b"}));
}

// The first handler replaces itself mid-call and then still reads its captured vector, giving 1 +
// 7 = 8; the second Fire reaches the replacement, giving -2.
TEST(EventSlot, HandlerMayReplaceItselfWhileRunning) {
  TEventSlot<TTestArgs> slot;
  std::vector<int> calls;
  auto big = std::make_shared<std::vector<int>>(1000, 7); // captured state used after the swap
  slot.Assign(MakeHandler<TTestArgs>([&, big](const TTestArgs &a) {
    slot.Assign(MakeHandler<TTestArgs>([&](const TTestArgs &b) { calls.push_back(-b.Value); }));
    calls.push_back(a.Value + (*big)[999]);
  }));
  slot.Fire(TTestArgs(nullptr, 1));
  slot.Fire(TTestArgs(nullptr, 2));
  EXPECT_EQ(calls, (std::vector<int>{8, -2}));
}

// Each field of the record maps onto one field of the event record and of TSdkError.
TEST(SdkError, RecordsAreCopiedFieldByField) {
  qv_error_record rec{};
  rec.code = 87;
  rec.errno_value = 111;
  std::strcpy(rec.text, "Client connect failed");
  std::strcpy(rec.errno_text, "Connection refused");

  TSdkObject sender(nullptr);
  const TSdkErrorEventArgs e(&sender, 2, rec);
  EXPECT_EQ(e.Sender, &sender);
  EXPECT_EQ(e.Kind, 2);
  EXPECT_EQ(e.Code, 87);
  EXPECT_EQ(e.SysError, 111);
  EXPECT_EQ(e.Text, "Client connect failed");
  EXPECT_EQ(e.SysText, "Connection refused");

  const TSdkError err(rec);
  EXPECT_EQ(err.Code, 87);
  EXPECT_EQ(err.Text, "Client connect failed");

  // A text field without its terminator is cut at the field's end.
  std::memset(rec.text, 'x', sizeof rec.text);
  // A text field filled entirely with 'x' yields exactly sizeof rec.text characters.
  EXPECT_EQ(TSdkError(rec).Text.size(), sizeof rec.text);
}
