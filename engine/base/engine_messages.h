#pragma once
// Engine messages: how channels, the activation thread and the KB4 collector
// threads report to the channel manager's message window, a QObject living on
// the engine thread.
//
// Posting: any thread calls one of the Post* functions below with the window.
// The call never waits; messages reach the window in the order they were
// posted (one Qt event type, one priority). The window must outlive every
// thread that may still post to it.
//
// Ownership: each message is a TEngineEvent that owns its payload (text, data
// block or collector object). Qt owns the event once posted and deletes it
// after delivery, or when the window is destroyed with the event still
// queued, so a payload is freed whether or not it is handled. A receiver that
// wants to keep a payload takes it out with the Take* functions.
//
// Receiving, on the engine thread:
//
//   bool TManagerWindow::event(QEvent *e) {
//     if (TEngineEvent *m = TEngineEvent::From(e)) {
//       switch (m->Message()) {
//       case WM_CHANNEL_LOG: Log(*m->TakeText(), false); break;
//       ...
//       }
//       return true;
//     }
//     return QObject::event(e);
//   }
//
// Channels are identified by the channel object's address, only compared with
// the channels still in the manager's list and never dereferenced from here:
// the channel may be gone by the time the message arrives.
#include <QByteArray>
#include <QEvent>
#include <QString>
#include <memory>

class QObject;

// The engine's message codes: consecutive numbers from 1024 (the first
// number free for user messages), fixed so they read the same in logs and
// traces.
enum TEngineMessage : int {
  WM_CHANNEL_LOG = 1024, // text: a finished channel log line
  WM_CHANNEL_CHANGED,    // channel: its state or settings changed
  WM_CHANNEL_STATUS,     // channel: counters to announce
  WM_CHANNEL_ACTIVATED,  // not posted: activations are confirmed on the engine thread
  WM_ACTIVATOR_DONE,     // value: the ending activator's Id()
  WM_CHANNEL_FAILED,     // channel: connection error that deactivates it
  WM_COLLECTOR_LOG,      // channel; text: a collector log text (no channel name yet)
  WM_COLLECTOR_ENDED,    // channel; object: the ended collector, for the receiver to destroy
  WM_COLLECTOR_PROGRESS, // channel; value: bytes received so far
  WM_COLLECTOR_DATA,     // channel; data: a block to append to the channel's storage
  WM_COLLECTOR_DONE,     // channel: a collector cycle finished
  WM_COLLECTOR_STATE,    // channel: collector state changed
};

// Sole owner of an object of any type; destroys it with its own destructor.
class TOwnedObject {
public:
  TOwnedObject() = default;
  template <class T>
  explicit TOwnedObject(std::unique_ptr<T> object)
      : ptr_(object.release(), [](void *p) { delete static_cast<T *>(p); }) {}

  void *Get() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }
  void Reset() { ptr_.reset(); }

private:
  static void NoDelete(void *) {}
  std::unique_ptr<void, void (*)(void *)> ptr_{nullptr, &NoDelete};
};

class TEngineEvent : public QEvent {
public:
  // The one QEvent type of all engine messages (registered with Qt once).
  static QEvent::Type EventType();
  // e as an engine message, or nullptr when it is another event.
  static TEngineEvent *From(QEvent *e);

  TEngineEvent(TEngineMessage message, const void *channel = nullptr, int index = 0,
               qint64 value = 0);
  ~TEngineEvent() override;

  TEngineMessage Message() const { return message_; }
  const void *Channel() const { return channel_; }
  int Index() const { return index_; }
  qint64 Value() const { return value_; }

  // Payloads; each Take* hands over ownership and leaves the slot empty (a
  // second call, or a call on a message without that payload, gives null).
  std::unique_ptr<QString> TakeText() { return std::move(text_); }
  std::unique_ptr<QByteArray> TakeData() { return std::move(data_); }
  TOwnedObject TakeObject() { return std::move(object_); }

  void SetText(std::unique_ptr<QString> text) { text_ = std::move(text); }
  void SetData(std::unique_ptr<QByteArray> data) { data_ = std::move(data); }
  void SetObject(TOwnedObject object) { object_ = std::move(object); }

private:
  TEngineMessage message_;
  const void *channel_;
  int index_;
  qint64 value_;
  std::unique_ptr<QString> text_;
  std::unique_ptr<QByteArray> data_;
  TOwnedObject object_;
};

// Hands the event to Qt for delivery to window. With a null window the event
// (and its payload) is destroyed at once.
void PostEngineEvent(QObject *window, std::unique_ptr<TEngineEvent> event);

void PostChannelLog(QObject *window, QString line);
void PostChannelChanged(QObject *window, const void *channel);
void PostChannelStatus(QObject *window, const void *channel);
void PostChannelFailed(QObject *window, const void *channel);
void PostCollectorLog(QObject *window, const void *channel, QString text);
void PostCollectorEnded(QObject *window, const void *channel, TOwnedObject collector);
void PostCollectorProgress(QObject *window, const void *channel, qint64 bytes);
void PostCollectorData(QObject *window, const void *channel, QByteArray data);
void PostCollectorDone(QObject *window, const void *channel);
void PostCollectorState(QObject *window, const void *channel);
