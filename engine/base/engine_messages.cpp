/*
 * Builds and posts engine messages: each Post* helper creates a TEngineEvent of the one registered
 * event type, carrying a channel address, index and value, plus an optional text, data or object
 * payload. All of them pass through PostEngineEvent, which calls qv_handover_send and then gives
 * the event to QCoreApplication::postEvent. qv_handover_receive is called when From inspects an
 * event and again when an event is destroyed. Receivers recognise engine messages only through
 * From, which compares the event type.
 */
#include "engine/base/engine_messages.h"
#include "devlib/core/handover.h"

#include <QCoreApplication>
#include <QObject>

QEvent::Type TEngineEvent::EventType() {
  // A function-local static is initialised once, even with several threads, so every event and
  // every From check use the same registered number.
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

TEngineEvent *TEngineEvent::From(QEvent *e) {
  qv_handover_receive(e);
  // Events of any other type are left to the caller's normal handling.
  if (e == nullptr || e->type() != EventType())
    return nullptr;
  return static_cast<TEngineEvent *>(e);
}

TEngineEvent::TEngineEvent(TEngineMessage message, const void *channel, int index, qint64 value)
    : QEvent(EventType()), message_(message), channel_(channel), index_(index), value_(value) {}

// Also reached when Qt frees an event that was never delivered.
TEngineEvent::~TEngineEvent() {
  qv_handover_receive(this);
}

void PostEngineEvent(QObject *window, std::unique_ptr<TEngineEvent> event) {
  // Returning here lets the unique_ptr destroy the event and its payload immediately.
  if (window == nullptr)
    return;
  // Qt takes the event over from here.
  qv_handover_send(event.get());
  // release() comes last, so the pointer stops being owned here only as Qt receives it.
  QCoreApplication::postEvent(window, event.release());
}

namespace {

// For messages that carry nothing beyond channel, index and value.
void PostPlain(QObject *window, TEngineMessage message, const void *channel, int index = 0,
               qint64 value = 0) {
  PostEngineEvent(window, std::make_unique<TEngineEvent>(message, channel, index, value));
}

void PostText(QObject *window, TEngineMessage message, const void *channel, QString text) {
  // The text is moved into a heap string owned by the event; it is freed with the event unless the
  // receiver takes it.
  auto event = std::make_unique<TEngineEvent>(message, channel);
  event->SetText(std::make_unique<QString>(std::move(text)));
  PostEngineEvent(window, std::move(event));
}

} // namespace

void PostChannelLog(QObject *window, QString line) {
  PostText(window, WM_CHANNEL_LOG, nullptr, std::move(line));
}

void PostChannelChanged(QObject *window, const void *channel) {
  PostPlain(window, WM_CHANNEL_CHANGED, channel);
}

void PostChannelStatus(QObject *window, const void *channel) {
  PostPlain(window, WM_CHANNEL_STATUS, channel);
}

void PostChannelFailed(QObject *window, const void *channel) {
  PostPlain(window, WM_CHANNEL_FAILED, channel);
}

void PostCollectorLog(QObject *window, const void *channel, QString text) {
  PostText(window, WM_COLLECTOR_LOG, channel, std::move(text));
}

void PostCollectorEnded(QObject *window, const void *channel, TOwnedObject collector) {
  // The collector's ownership moves into the event; if the receiver never takes it, it is
  // destroyed along with the event.
  auto event = std::make_unique<TEngineEvent>(WM_COLLECTOR_ENDED, channel);
  event->SetObject(std::move(collector));
  PostEngineEvent(window, std::move(event));
}

void PostCollectorProgress(QObject *window, const void *channel, qint64 bytes) {
  // The byte count travels in the 64-bit value; index stays 0.
  PostPlain(window, WM_COLLECTOR_PROGRESS, channel, 0, bytes);
}

void PostCollectorData(QObject *window, const void *channel, QByteArray data) {
  auto event = std::make_unique<TEngineEvent>(WM_COLLECTOR_DATA, channel);
  event->SetData(std::make_unique<QByteArray>(std::move(data)));
  PostEngineEvent(window, std::move(event));
}

void PostCollectorDone(QObject *window, const void *channel) {
  PostPlain(window, WM_COLLECTOR_DONE, channel);
}

void PostCollectorState(QObject *window, const void *channel) {
  PostPlain(window, WM_COLLECTOR_STATE, channel);
}
