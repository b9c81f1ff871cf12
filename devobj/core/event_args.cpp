#include "devobj/core/event_args.h"

#include <cstring>

namespace qvxapi {

namespace {

// Record texts are zero-terminated when the library fills them; never read
// past the field when one is not.
std::string fieldText(const char *field) {
  return std::string(field, strnlen(field, QV_ERROR_TEXT_LEN));
}

} // namespace

TSdkError::TSdkError(const qv_error_record &rec)
    : Code(rec.code), SysError(rec.errno_value), Text(fieldText(rec.text)),
      SysText(fieldText(rec.errno_text)) {}

TSdkErrorEventArgs::TSdkErrorEventArgs(TSdkObject *sender, uint8_t kind, const qv_error_record &rec)
    : TEventArgs(sender), Kind(kind), Code(rec.code), SysError(rec.errno_value),
      Text(fieldText(rec.text)), SysText(fieldText(rec.errno_text)) {}

} // namespace qvxapi
