// TLoginThrottle: slows down password guessing, per client address.
//
// The first FreeFailures failed logins from an address are answered at
// once; after that, a login from that address is answered only when its
// delay has passed since the last failure: FirstDelay, doubled with every
// further failure up to MaxDelay. A successful login clears the address.
// Other addresses are not affected. An address quiet for Forget is
// forgotten, and at most MaxAddresses are remembered (the quietest go
// first), so the table stays small whatever a peer does.
//
// Plain logic over a clock passed in; engine thread only.
#pragma once

#include <QString>
#include <chrono>
#include <map>
#include <optional>

namespace control {

class TLoginThrottle {
public:
  using TClock = std::chrono::steady_clock;

  struct TSettings {
    int FreeFailures = 3;
    std::chrono::milliseconds FirstDelay{1000};
    std::chrono::milliseconds MaxDelay{30000};
    std::chrono::milliseconds Forget{15 * 60 * 1000};
    size_t MaxAddresses = 4096;
  };

  void SetSettings(const TSettings &settings) { settings_ = settings; }
  const TSettings &Settings() const { return settings_; }

  // When a login from address may be answered: nothing for at once.
  std::optional<TClock::time_point> NotBefore(const QString &address, TClock::time_point now);
  // The outcome of a login that was checked.
  void Failed(const QString &address, TClock::time_point now);
  void Succeeded(const QString &address);
  // The first delayed login of a run of failures: true once per run.
  bool FirstDelay(const QString &address);

private:
  struct TRecord {
    int Failures = 0;
    TClock::time_point LastFailure;
    TClock::time_point NotBefore;
    bool DelayReported = false;
  };
  void Prune(TClock::time_point now);

  TSettings settings_;
  std::map<QString, TRecord> records_;
};

} // namespace control
