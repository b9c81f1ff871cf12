#pragma once
// Test helper: subscribes to all eight events of a TKbDowl, records them in
// order with the object's state and handle at that moment, reads received
// bytes (all of them on OnReceive, unless told not to) and notes any event
// that fires off the main thread.
#include "devobj/kbdowl/kb_dowl.h"

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <string>
#include <vector>

struct KbEvent {
  KbEvent(std::string n) : name(std::move(n)) {}
  std::string name; // "connecting", "device", "disconnect", "receive", "serverclose",
                    // "listen", "autodetect", "error"
  int objState = -1;
  int objHandle = 0;
  std::string address;
  int port = 0;
  int state = -1;     // disconnect
  int connected = -1; // disconnect
  int length = 0;     // receive
  int kind = -1;      // error
  int code = 0;       // error
  int nvt = -1, tea = -1, repbuf = -1;
};

class KbRecorder {
public:
  explicit KbRecorder(qvxapi::TKbDowl &kb, bool readOnReceive = true)
      : readOnReceive(readOnReceive), kb_(kb) {
    using namespace qvxapi;
    kb.SetOnConnecting(MakeHandler<TSdkSimpleEventArgs>(
        [this](const TSdkSimpleEventArgs &a) { add(a, KbEvent("connecting")); }));
    kb.SetOnDevice(MakeHandler<TKbDowlDeviceEventArgs>([this](const TKbDowlDeviceEventArgs &a) {
      KbEvent e{"device"};
      e.address = a.Address;
      e.port = a.Port;
      add(a, e);
    }));
    kb.SetOnDisconnect(
        MakeHandler<TKbDowlDisconnectEventArgs>([this](const TKbDowlDisconnectEventArgs &a) {
          KbEvent e{"disconnect"};
          e.address = a.Address;
          e.port = a.Port;
          e.state = a.State;
          e.connected = a.Connected;
          add(a, e);
        }));
    kb.SetOnReceive(MakeHandler<TKbDowlReceiveEventArgs>([this](const TKbDowlReceiveEventArgs &a) {
      KbEvent e{"receive"};
      e.length = a.Length;
      reported += a.Length;
      if (this->readOnReceive)
        readAvailable();
      add(a, e);
    }));
    kb.SetOnServerClose(MakeHandler<TSdkSimpleEventArgs>(
        [this](const TSdkSimpleEventArgs &a) { add(a, KbEvent("serverclose")); }));
    kb.SetOnListen(MakeHandler<TSdkSimpleEventArgs>(
        [this](const TSdkSimpleEventArgs &a) { add(a, KbEvent("listen")); }));
    kb.SetOnAutoDetect(
        MakeHandler<TKbDowlAutoDetectEventArgs>([this](const TKbDowlAutoDetectEventArgs &a) {
          KbEvent e{"autodetect"};
          e.nvt = a.Nvt;
          e.tea = a.Tea;
          e.repbuf = a.RepBuf;
          add(a, e);
        }));
    kb.SetOnError(MakeHandler<TSdkErrorEventArgs>([this](const TSdkErrorEventArgs &a) {
      KbEvent e{"error"};
      e.kind = a.Kind;
      e.code = a.Code;
      add(a, e);
    }));
  }

  void readAvailable() {
    char buf[8192];
    for (int n; (n = kb_.Read(buf, sizeof buf)) > 0;)
      data.insert(data.end(), buf, buf + n);
  }

  // Event names in order, receive events left out.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto &e : events)
      if (e.name != "receive")
        out.push_back(e.name);
    return out;
  }
  int count(const std::string &name) const {
    int n = 0;
    for (const auto &e : events)
      n += e.name == name;
    return n;
  }
  const KbEvent *first(const std::string &name) const {
    for (const auto &e : events)
      if (e.name == name)
        return &e;
    return nullptr;
  }

  std::vector<KbEvent> events;
  std::vector<uint8_t> data;
  long long reported = 0; // sum of OnReceive lengths
  bool offThread = false;
  bool readOnReceive;
  std::function<void(const KbEvent &)> after; // runs after recording; may destroy the object

private:
  void add(const qvxapi::TEventArgs &a, KbEvent e) {
    offThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    offThread |= a.Sender != &kb_;
    e.objState = kb_.State();
    e.objHandle = kb_.Handle();
    events.push_back(e);
    if (after)
      after(events.back());
  }

  qvxapi::TKbDowl &kb_;
};
