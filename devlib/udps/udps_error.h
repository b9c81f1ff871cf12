#pragma once
// The one error record of the search family: a free text instead of a code.
#include "devlib/core/error.h"

// Stores `message`; with `with_errno` also the current system error and its
// text, otherwise system error 0 and an empty system text.
void qvudps_set_error(const char *message, bool with_errno);
qv_error_record qvudps_error_copy();
