#pragma once
// TActivateChannels: works through a list of channels, activating (or, in
// deactivation mode, deactivating) them one after another, and in
// activation mode tries the ones that stayed inactive once more about five
// seconds after the list ran empty (when RetryAllowed).
//
// The worker thread only paces. Each step - activating one channel,
// deactivating one, listing the inactive channels for the retry pass - is
// queued to the engine thread (the host's window) and runs there, between
// the engine's other work; the worker waits for its outcome before it queues
// the next. Channels are never touched off the engine thread.
//
// Channels are named by key (an identity the host gives each channel and
// never reuses), resolved from an index when the channel is added to the
// list: a channel removed while it waits is skipped, and the others keep
// their turn whatever happens to the indices meanwhile.
//
// Activation mode, per channel: the host activates it and, when that
// worked, confirms it on the engine thread in the same step (log lines, the
// optional first download); the outcome says whether the channel is active
// now. A channel left inactive marks the retry as needed. The retry pass
// queues every channel that is inactive at that moment, whatever its
// AutoActive, and its confirmations are preceded by the line
// "*** Reactivate channels ***". There is at most one retry pass.
//
// End: when the list is done (or Terminate was called) the worker posts
// WM_ACTIVATOR_DONE to the host's window with the activator's Id() as the
// message value; the host then waits for it and destroys it.
//
// Threads: construct, AddIndex, Start, Terminate and destroy on the engine
// thread. Terminate never waits for the engine thread, so the engine thread
// may call it and then Wait without deadlock; no step starts after
// Terminate returned.
#include <QtGlobal>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QObject;

// A channel's identity in its manager; 0 names no channel.
using TChannelKey = quint64;

class TActivateChannels {
public:
  enum class TOutcome {
    Active,   // the channel is active after the step
    Inactive, // it is not (activation failed)
    Gone,     // it was removed before its turn
  };
  using TReply = std::function<void(TOutcome)>;

  // The engine side of the steps. Every call runs on the engine thread.
  class THost {
  public:
    // The key of the channel at index, 0 when there is none.
    virtual TChannelKey KeyOf(int index) const = 0;
    // Activates the channel and confirms it when that worked. reply is
    // called exactly once, during the call or later (a server-role channel
    // is active only once its listening socket is open).
    virtual void ActivationStep(TChannelKey key, bool retryPass, TReply reply) = 0;
    virtual void DeactivationStep(TChannelKey key) = 0;
    // Keys of all channels that are not active, in list order.
    virtual std::vector<TChannelKey> InactiveChannels() const = 0;

  protected:
    ~THost() = default;
  };

  static constexpr std::chrono::milliseconds DefaultRetryPause{5000};

  // window: the engine's message window; steps are queued to it and
  // WM_ACTIVATOR_DONE is posted to it. The host and the window must outlive
  // the worker (Terminate and Wait, or the destructor, end it).
  TActivateChannels(THost &host, QObject *window, bool deactivateMode, bool retryAllowed);
  // Terminates and waits.
  ~TActivateChannels();
  TActivateChannels(const TActivateChannels &) = delete;
  TActivateChannels &operator=(const TActivateChannels &) = delete;

  // Appends the channel at index to the list; an index without a channel
  // is ignored.
  void AddIndex(int index);
  void AddKey(TChannelKey key);

  // Pause between the end of the list and the retry pass (before Start).
  void SetRetryPause(std::chrono::milliseconds pause) { retryPause_ = pause; }

  void Start();
  // Asks the worker to stop: a waiting step is abandoned and no further
  // step runs. Does not wait.
  void Terminate();
  // Waits for the worker thread to end (after Terminate, or after the
  // worker posted WM_ACTIVATOR_DONE).
  void Wait();

  bool DeactivateMode() const { return deactivateMode_; }
  // Identifies this activator's WM_ACTIVATOR_DONE.
  quint64 Id() const { return id_; }

private:
  struct TGate;

  void Run();
  std::optional<TChannelKey> TakeFirst();
  // Runs step on the engine thread and waits for its reply; nullopt when
  // terminated meanwhile.
  template <class R> std::optional<R> OnEngine(std::function<void(std::function<void(R)>)> step);
  // Waits for the retry pause; false when terminated meanwhile.
  bool Pause();

  THost &host_;
  QObject *const window_;
  const bool deactivateMode_;
  bool retryAllowed_; // the worker's once started
  const quint64 id_;
  std::chrono::milliseconds retryPause_ = DefaultRetryPause;

  std::mutex queueMutex_;
  std::deque<TChannelKey> queue_; // queueMutex_

  std::shared_ptr<TGate> gate_;
  std::thread thread_;
};
