/*
 * Routes engine messages to the manager and keeps each destroyed channel's cell until its
 * collector reports that it has ended. Retire parks a cell under its address, and
 * WM_COLLECTOR_ENDED erases that entry. Release detaches the handler. If nothing is parked, it
 * deletes the window at once. Otherwise the window owns itself and is counted process-wide until
 * the last entry goes and deleteLater runs.
 */
#include "engine/manager/manager_window.h"

#include "engine/base/engine_messages.h"

#include <atomic>

namespace {

std::atomic<int> lingeringWindows{0};

} // namespace

TManagerWindow::TManagerWindow(THandler &handler) : handler_(&handler) {}

TManagerWindow::~TManagerWindow() {
  // Only windows that Release left lingering were counted, so only those take themselves off the
  // count.
  if (lingering_)
    --lingeringWindows;
}

void TManagerWindow::Retire(std::unique_ptr<TChannelCell> cell) {
  if (!cell)
    return;
  cell->Destroy();
  const void *address = cell->Address();
  retired_[address] = std::move(cell);
}

void TManagerWindow::Release(std::unique_ptr<TManagerWindow> window) {
  if (!window)
    return;
  window->handler_ = nullptr;
  if (window->retired_.empty())
    return; // destroyed here; queued events go with it
  window->lingering_ = true;
  ++lingeringWindows;
  window.release(); // owns itself from here; see CollectorEnded
}

int TManagerWindow::Lingering() {
  return lingeringWindows;
}

bool TManagerWindow::event(QEvent *e) {
  TEngineEvent *message = TEngineEvent::From(e);
  if (message == nullptr)
    return QObject::event(e);
  if (message->Message() == WM_COLLECTOR_ENDED)
    CollectorEnded(*message);
  else if (handler_ != nullptr)
    handler_->HandleEngineMessage(*message);
  return true;
}

void TManagerWindow::CollectorEnded(TEngineEvent &message) {
  // The collector's thread has finished; destroying it only joins it.
  message.TakeObject().Reset();
  retired_.erase(message.Channel());
  if (lingering_ && retired_.empty())
    deleteLater();
}
