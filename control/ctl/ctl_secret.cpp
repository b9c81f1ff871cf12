/*
 * Fills in the secret key of an add or set edit: its value comes from the secret file or from a
 * no-echo prompt on the controlling terminal, goes to the edit, and the read copy is wiped.
 */
#include "control/ctl/ctl_secret.h"

#include "control/ctl/ctl_password.h"

#include <fcntl.h>
#include <unistd.h>

namespace ctl {

bool ObtainSecret(TCtlOptions &options, std::string &error) {
  const TChannelKey *key = options.Edit.SecretKey();
  // The changes name no secret key, so there is nothing to obtain, and that counts as success.
  if (key == nullptr)
    return true;
  std::optional<std::string> secret;
  if (!options.SecretFile.empty()) {
    std::string reason;
    secret = ReadPasswordFile(options.SecretFile, reason);
    if (!secret)
      error = std::string("cannot read the value of ") + key->Name + " from " + options.SecretFile;
  } else {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
      error = std::string("the value of ") + key->Name +
              " is needed: use --secret-file, or run on a terminal";
      return false;
    }
    secret = PromptPassword(tty, tty, std::string("Value of ") + key->Name + ": ");
    ::close(tty);
    if (!secret)
      error = std::string("no value given for ") + key->Name;
  }
  if (!secret)
    return false;
  QString reason;
  const bool ok = options.Edit.SetSecret(QString::fromLocal8Bit(*secret), reason);
  // The value is overwritten whether or not the edit accepted it, so it does not stay in this
  // buffer.
  std::fill(secret->begin(), secret->end(), '\0');
  if (!ok)
    error = reason.toStdString();
  return ok;
}

} // namespace ctl
