#pragma once
// The class dispatcher: a QObject on the owner's thread that receives the
// messages posted for the instances of one device class and the ticks of
// their timers, and hands each to its instance when (entry, generation) still
// names it. Internal to the framework (device_class.cpp creates it).
#include "devobj/core/payload.h"

#include <QEvent>
#include <QObject>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace qvxapi {

class TDeviceClass;

// A message for one instance; owns its payload.
class TDeviceMessageEvent : public QEvent {
public:
  static QEvent::Type Kind();
  TDeviceMessageEvent(int entry, uint32_t generation, int message, intptr_t value,
                      std::unique_ptr<TPayload> payload)
      : QEvent(Kind()), Entry(entry), Generation(generation), Message(message), Value(value),
        Payload(std::move(payload)) {}

  const int Entry;
  const uint32_t Generation;
  const int Message;
  const intptr_t Value;
  std::unique_ptr<TPayload> Payload;
};

// A timer start/stop requested from a thread other than the owner's.
class TDeviceTimerEvent : public QEvent {
public:
  static QEvent::Type Kind();
  TDeviceTimerEvent(int entry, uint32_t generation, int timer, int ms, uint32_t epoch)
      : QEvent(Kind()), Entry(entry), Generation(generation), Timer(timer), Ms(ms), Epoch(epoch) {}

  const int Entry;
  const uint32_t Generation;
  const int Timer;
  const int Ms;
  const uint32_t Epoch;
};

class TDeviceDispatcher : public QObject {
public:
  explicit TDeviceDispatcher(TDeviceClass &cls);
  ~TDeviceDispatcher() override;

  // Starts a Qt timer bound to (entry, generation, timer); returns its id or 0.
  int Bind(int entry, uint32_t generation, int timer, int ms);
  void Unbind(int qtId);

protected:
  bool event(QEvent *e) override;
  void timerEvent(QTimerEvent *e) override;

private:
  struct Binding {
    int entry;
    uint32_t generation;
    int timer;
  };
  TDeviceClass &cls_;
  std::unordered_map<int, Binding> bindings_;
};

} // namespace qvxapi
