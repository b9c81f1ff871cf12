#pragma once
// Event argument records and the error record of the device objects. A record
// is built by the firing code for the duration of one handler call; handlers
// copy what they want to keep.
#include "devlib/core/error.h"

#include <cstdint>
#include <string>

namespace qvxapi {

class TSdkObject;

struct TEventArgs {
  explicit TEventArgs(TSdkObject *sender) : Sender(sender) {}
  virtual ~TEventArgs() = default;

  TSdkObject *Sender; // the device object that fires the event
};

struct TSdkSimpleEventArgs : TEventArgs {
  using TEventArgs::TEventArgs;
};

// A library error record in object form.
struct TSdkError {
  TSdkError() = default;
  explicit TSdkError(const qv_error_record &rec);

  int32_t Code = 0;     // library error code
  int32_t SysError = 0; // system error number
  std::string Text;     // table text of Code
  std::string SysText;  // system text of SysError
};

struct TSdkErrorEventArgs : TEventArgs {
  // `kind` is the class-specific situation (see each device class).
  TSdkErrorEventArgs(TSdkObject *sender, uint8_t kind, const qv_error_record &rec);

  uint8_t Kind;
  int32_t Code;
  int32_t SysError;
  std::string Text;
  std::string SysText;
};

} // namespace qvxapi
