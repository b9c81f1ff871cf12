#pragma once
// The two built-in values of the password store, each a setting whose default
// is the built-in value. This is the only place that knows them.
//
//   ORLIX_STORE_KEY         the store key as a key text, four groups of eight
//                           hexadecimal digits joined by colons
//                           ("0123ABCD:..."); every program that shares INI
//                           files must use the same key. A text not of that
//                           form is ignored.
//   ORLIX_DEFAULT_PASSWORD  the administrator password used when the INI file
//                           stores none (at most 16 characters count).
//
// Both are read from the environment on every call, so a service unit or a
// test may set them before the engine starts.
#include "devlib/core/tea.h"

#include <QByteArray>

// The TEA key under which secrets are stored in INI files.
qv_tea_key StoreKey();

// The administrator password when [GENERAL] Password is absent or empty.
QByteArray DefaultAdminPassword();
