#include "engine/base/store_settings.h"

#include <QtGlobal>

qv_tea_key StoreKey() {
  const QByteArray text = qgetenv("ORLIX_STORE_KEY").trimmed();
  // The empty key text would mean the all-zero key: not accepted as a setting.
  if (!text.isEmpty() && qv_tea_key_text_valid(text.constData()))
    return qv_tea_key_from_text(text.constData());
  // Built in when no setting is given; assembled from four words.
  const uint32_t w0 = 0x5C1A93E4u;
  const uint32_t w1 = 0x0B7D26F1u;
  const uint32_t w2 = 0xE84F3A5Du;
  const uint32_t w3 = 0x2697C0B8u;
  return qv_tea_key{w0, w1, w2, w3, QV_TEA_DELTA};
}

QByteArray DefaultAdminPassword() {
  if (qEnvironmentVariableIsSet("ORLIX_DEFAULT_PASSWORD"))
    return qgetenv("ORLIX_DEFAULT_PASSWORD");
  return QByteArrayLiteral("tamba");
}
