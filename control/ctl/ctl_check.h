// `Orlix_ctl check`: a probe for monitoring systems, in the conventions of
// monitoring plugins: one status line on standard output, "ORLIX <STATE> -
// <summary> | <performance data>", and the exit code 0 OK, 1 WARNING,
// 2 CRITICAL, 3 UNKNOWN.
//
// CRITICAL: the engine cannot be reached (or does not answer), or an active
// channel's last download is older than its limit: --max-age seconds when
// given, else --age-factor (default 3) times its schedule period; a channel
// with no download since its activation, or whose schedule is never due,
// is not judged by age. A queue above --queue-critical bytes is CRITICAL
// too. WARNING: a channel's queue file holds more than --queue-warning bytes
// (default 0: any data). UNKNOWN: bad options, or the probe was interrupted.
//
// Performance data: active channels, stale channels, queued bytes in all,
// and per active channel 'age_<index>' (seconds since the last download,
// with its limit as the critical threshold) and per channel with queued
// data 'queue_<index>'.
//
// Pure functions, any thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

struct TChannelRow;

inline constexpr int kCheckOk = 0;
inline constexpr int kCheckWarning = 1;
inline constexpr int kCheckCritical = 2;
inline constexpr int kCheckUnknown = 3;

struct TCheckLimits {
  double AgeFactor = 3;
  std::optional<double> MaxAgeSeconds;
  uint64_t QueueWarning = 0;
  std::optional<uint64_t> QueueCritical;
};

struct TCheckResult {
  int Code = kCheckUnknown;
  std::string Line; // with its newline
};

// Judges the channels of an engine at the time `now`.
TCheckResult EvaluateCheck(const std::vector<TChannelRow> &rows, const TCheckLimits &limits,
                           const QDateTime &now);

// The status line of a probe that ended without a judgement: code is
// kCheckCritical (engine unreachable, no answer) or kCheckUnknown.
TCheckResult CheckFailure(int code, const QString &reason);

} // namespace ctl
