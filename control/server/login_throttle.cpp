/*
 * Keeps one record of failed logins per address. Failed counts each failure and, once the count
 * reaches FreeFailures, sets NotBefore to FirstDelay doubled for each failure past that, capped at
 * MaxDelay. NotBefore reports that time until it has passed, and drops a record left quiet for
 * Forget. Prune runs only when a new address is about to be added.
 */
#include "control/server/login_throttle.h"

#include <algorithm>

namespace control {

std::optional<TLoginThrottle::TClock::time_point>
TLoginThrottle::NotBefore(const QString &address, TClock::time_point now) {
  const auto it = records_.find(address);
  if (it == records_.end())
    return std::nullopt;
  if (now - it->second.LastFailure >= settings_.Forget) {
    records_.erase(it);
    return std::nullopt;
  }
  if (it->second.Failures < settings_.FreeFailures || now >= it->second.NotBefore)
    return std::nullopt;
  return it->second.NotBefore;
}

void TLoginThrottle::Failed(const QString &address, TClock::time_point now) {
  if (!records_.contains(address))
    Prune(now);
  TRecord &r = records_[address];
  ++r.Failures;
  r.LastFailure = now;
  const int over = r.Failures - settings_.FreeFailures;
  if (over < 0)
    return;
  auto delay = settings_.FirstDelay;
  // With the defaults, failures 3, 4 and 5 give delays of 1 s, 2 s and 4 s; from the ninth failure
  // on, the delay stays at 30 s.
  for (int i = 0; i < over && delay < settings_.MaxDelay; ++i)
    delay *= 2;
  r.NotBefore = now + std::min(delay, settings_.MaxDelay);
}

void TLoginThrottle::Succeeded(const QString &address) {
  records_.erase(address);
}

bool TLoginThrottle::FirstDelay(const QString &address) {
  const auto it = records_.find(address);
  if (it == records_.end() || it->second.DelayReported)
    return false;
  it->second.DelayReported = true;
  return true;
}

void TLoginThrottle::Prune(TClock::time_point now) {
  std::erase_if(records_, [&](const auto &entry) {
    return now - entry.second.LastFailure >= settings_.Forget;
  });
  // The >= leaves one slot free for the address that Failed adds next.
  while (records_.size() >= settings_.MaxAddresses) {
    const auto quietest =
        std::min_element(records_.begin(), records_.end(), [](const auto &a, const auto &b) {
          return a.second.LastFailure < b.second.LastFailure;
        });
    records_.erase(quietest);
  }
}

} // namespace control
