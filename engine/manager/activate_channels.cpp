/*
 * Runs the activator's worker, a thread that takes channel keys from a mutex-guarded deque and,
 * for each one, queues a step to the engine window and blocks until that step replies. A shared
 * TGate ties together the worker, the queued steps and Terminate. Its flag and condition variable
 * wake every wait at once, and steps hold it by shared pointer, so it stays valid after the
 * activator is gone. When the deque runs empty after an activation left a channel inactive, one
 * pause and one retry pass refill it. The worker always ends by posting WM_ACTIVATOR_DONE.
 */
#include "engine/manager/activate_channels.h"

#include "devlib/core/handover.h"
#include "engine/base/engine_messages.h"

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <condition_variable>

namespace {

// Shared by every activator in the process and starting at 1, so each activator gets a distinct
// Id() for its done message.
std::atomic<quint64> nextActivatorId{1};

} // namespace

// Shared by the worker and the steps it queued: a step may still sit in the
// engine's queue after the activator is gone, and then finds it cancelled.
struct TActivateChannels::TGate {
  std::mutex mutex;
  std::condition_variable wake;
  bool terminated = false; // mutex

  bool Terminated() {
    std::lock_guard lock(mutex);
    return terminated;
  }
};

TActivateChannels::TActivateChannels(THost &host, QObject *window, bool deactivateMode,
                                     bool retryAllowed)
    : host_(host), window_(window), deactivateMode_(deactivateMode), retryAllowed_(retryAllowed),
      id_(nextActivatorId++), gate_(std::make_shared<TGate>()) {}

TActivateChannels::~TActivateChannels() {
  Terminate();
  Wait();
}

void TActivateChannels::AddIndex(int index) {
  AddKey(host_.KeyOf(index));
}

void TActivateChannels::AddKey(TChannelKey key) {
  if (key == 0)
    return;
  std::lock_guard lock(queueMutex_);
  queue_.push_back(key);
}

void TActivateChannels::Start() {
  if (!thread_.joinable())
    thread_ = std::thread([this] { Run(); });
}

void TActivateChannels::Terminate() {
  std::lock_guard lock(gate_->mutex);
  gate_->terminated = true;
  gate_->wake.notify_all();
}

void TActivateChannels::Wait() {
  if (thread_.joinable())
    thread_.join();
}

std::optional<TChannelKey> TActivateChannels::TakeFirst() {
  std::lock_guard lock(queueMutex_);
  if (queue_.empty())
    return std::nullopt;
  const TChannelKey key = queue_.front();
  queue_.pop_front();
  return key;
}

template <class R>
std::optional<R> TActivateChannels::OnEngine(std::function<void(std::function<void(R)>)> step) {
  const std::shared_ptr<TGate> gate = gate_;
  auto result = std::make_shared<std::optional<R>>();
  std::function<void(R)> reply = [gate, result](R value) {
    std::lock_guard lock(gate->mutex);
    // Keeps only the first value, so a second call of reply cannot overwrite it.
    if (!result->has_value())
      *result = std::move(value);
    gate->wake.notify_all();
  };
  // Runs on the engine thread. Terminate runs there too, so a step that
  // finds the gate open cannot be overtaken by the host going away.
  QMetaObject::invokeMethod(
      window_, qv_handed_over([gate, step = std::move(step), reply = std::move(reply)] {
        if (!gate->Terminated())
          step(reply);
      }),
      Qt::QueuedConnection);

  // The wait re-checks its predicate under the gate mutex, so a reply or Terminate that lands
  // before the wait begins is still seen.
  std::unique_lock lock(gate->mutex);
  gate->wake.wait(lock, [&] { return gate->terminated || result->has_value(); });
  // Termination wins even when a result arrived at the same moment.
  if (gate->terminated)
    return std::nullopt;
  return std::move(*result);
}

bool TActivateChannels::Pause() {
  std::unique_lock lock(gate_->mutex);
  // wait_for returns the predicate's value, true when terminated, so the negation is true only
  // when the whole pause elapsed.
  return !gate_->wake.wait_for(lock, retryPause_, [&] { return gate_->terminated; });
}

void TActivateChannels::Run() {
  THost *host = &host_;
  bool retryNeeded = false;
  bool retryPass = false;
  for (;;) {
    const std::optional<TChannelKey> key = TakeFirst();
    if (!key) {
      // Either no retry is allowed or every activation so far ended Active or Gone.
      if (!retryAllowed_ || !retryNeeded)
        break;
      if (!Pause())
        break;
      // Cleared before the pass, so the deque running empty a second time ends the loop: at most
      // one retry pass.
      retryAllowed_ = false;
      retryPass = true;
      const auto keys = OnEngine<std::vector<TChannelKey>>(
          [host](std::function<void(std::vector<TChannelKey>)> reply) {
            reply(host->InactiveChannels());
          });
      if (!keys)
        break;
      // AddKey drops key 0, so only real channels are queued.
      for (TChannelKey k : *keys)
        AddKey(k);
      continue;
    }

    const TChannelKey k = *key;
    if (deactivateMode_) {
      const auto done = OnEngine<bool>([host, k](std::function<void(bool)> reply) {
        host->DeactivationStep(k);
        reply(true);
      });
      if (!done)
        break;
      continue;
    }

    // retryPass is captured by value, so only steps queued after the pause carry true.
    const auto outcome = OnEngine<TOutcome>([host, k, retryPass](TReply reply) {
      host->ActivationStep(k, retryPass, std::move(reply));
    });
    if (!outcome)
      break;
    // Active and Gone mark nothing; only Inactive asks for the retry.
    if (*outcome == TOutcome::Inactive)
      retryNeeded = true;
  }
  // Every break reaches this post as well as the normal end; the id as the message value tells the
  // host which activator finished.
  PostEngineEvent(window_,
                  std::make_unique<TEngineEvent>(WM_ACTIVATOR_DONE, nullptr, 0, qint64(id_)));
}
