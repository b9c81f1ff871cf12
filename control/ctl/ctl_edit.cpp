/*
 * Turns the KEY=VALUE words of add and set into channel records. ParseAssignments checks each word
 * against the key table and refuses overlapping fields by collecting the mark bytes each key's
 * Parse sets. BuildNewChannel starts from the properties-window defaults and those of the chosen
 * mode, then applies the edit and the mode rules. BuildChannelChange copies the current record
 * with its marks cleared, so only changed or forced fields carry a mark. A secret's value is empty
 * until SetSecret, and an empty value fails the secret key's Parse, so a Build call made before
 * SetSecret leaves the secret out.
 */
#include "control/ctl/ctl_edit.h"

#include "engine/base/engine_codes.h"
#include "engine/channel/channel_setting_table.h"
#include "engine/channel/connection_settings.h"

#include <algorithm>

namespace ctl {

namespace {

// What the properties window fills in when a new channel is switched to a
// KB4 mode: the factory settings of such a device.
constexpr int kFtpDevicePort = 21;
// BuildNewChannel writes these into User and Pswd for dmKb4Ftp, and the mail pair for dmKb4Email;
// Apply runs afterwards, so a user or password key given in the edit replaces them.
constexpr const char *kFtpUser = "Tundra";
constexpr const char *kFtpPassword = "Mistle";
constexpr const char *kMailDeviceName = "Krelbox4";
constexpr const char *kMailPassword = "blueorbit";
// A new channel in the TCP server role listens on n + this.
constexpr int kServerPortBase = 2000;

// The changes alone, on an empty record: which fields were given.
TChannelRecord Given(const TChannelEdit &edit) {
  // Parse errors are dropped because ParseAssignments already checked every non-secret value; on
  // an empty record only the fields a key fills get their mark, so the marks tell which keys were
  // given.
  TChannelRecord given = EmptyChannelRecord();
  QString ignored;
  for (const TKeyAssignment &a : edit.Assignments)
    a.Key->Parse(a.Value, given, ignored);
  return given;
}

// Errors are ignored for the same reason as in Given. ParseAssignments refuses two keys that fill
// the same field, so the order of the assignments cannot change the result.
void Apply(const TChannelEdit &edit, TChannelRecord &record) {
  QString ignored;
  for (const TKeyAssignment &a : edit.Assignments)
    a.Key->Parse(a.Value, record, ignored);
}

// Matches by key name rather than by mark, because password and tea_key both fill Pswd and
// PswdMark cannot tell them apart.
bool Named(const TChannelEdit &edit, const char *name) {
  return std::any_of(
      edit.Assignments.begin(), edit.Assignments.end(),
      [name](const TKeyAssignment &a) { return std::string_view(a.Key->Name) == name; });
}

// Sets the field and its mark only when the value differs, so a partial record for set carries a
// forced setting only when it really changes the current one.
void Force(uint8_t &field, uint8_t &mark, uint8_t value) {
  if (field != value) {
    field = value;
    mark = 1;
  }
}

// The rules the properties window keeps between the mode and the other
// settings. A key given against them is refused; a setting left alone is
// brought in line (and marked, so it travels with the change).
bool ApplyModeRules(const TChannelEdit &edit, TChannelRecord &r, QString &error) {
  // given holds only the requested values; r already has the edit applied, so r.Mode is the
  // resulting mode, whether from the edit or from the current record.
  const TChannelRecord given = Given(edit);
  if (Named(edit, "tea_key") && !IsKb2Mode(r.Mode)) {
    error = "tea_key is for the KB2 modes; a KB4 channel takes password";
    return false;
  }
  if (Named(edit, "password") && IsKb2Mode(r.Mode)) {
    error = "password is for the KB4 modes; a KB2 channel takes tea_key";
    return false;
  }
  if (given.UserMark && IsKb2Mode(r.Mode)) {
    error = "user is for the KB4 modes";
    return false;
  }
  // The server role is refused when asked for (server_role=yes, or device=*:PORT) and otherwise
  // switched off; server_role=no passes.
  if (r.Mode != dmKb2Raw && r.Mode != dmKb2Repbuf) {
    if (given.ServerMark && given.Server) {
      error = "the TCP server role is for the modes KB2 RAW and KB2 REPBUF";
      return false;
    }
    Force(r.Server, r.ServerMark, 0);
  }
  if (r.Mode == dmKb2Repbuf || r.Mode == dmKb2Auto) {
    // REPBUF always frames its link; AUTO finds out by itself.
    const uint8_t nvt = r.Mode == dmKb2Repbuf ? 1 : 0;
    if (given.NvtMark && given.Nvt != nvt) {
      error = r.Mode == dmKb2Repbuf ? "KB2 REPBUF always uses telnet framing"
                                    : "KB2 AUTO detects telnet framing by itself";
      return false;
    }
    Force(r.Nvt, r.NvtMark, nvt);
  }
  // Every non-KB2 mode forces authentication on; authentication=yes passes as redundant.
  if (!IsKb2Mode(r.Mode)) {
    if (given.AuthMark && !given.Auth) {
      error = "the KB4 modes always authenticate";
      return false;
    }
    Force(r.Auth, r.AuthMark, 1);
  }
  return true;
}

} // namespace

// ParseAssignments allows at most one secret key, so the first found is the only one.
const TChannelKey *TChannelEdit::SecretKey() const {
  for (const TKeyAssignment &a : Assignments)
    if (a.Key->Secret)
      return a.Key;
  return nullptr;
}

// The value is checked by parsing it into a scratch record, so a bad value leaves the edit
// unchanged and the error is prefixed with the key's name, as "password: must not be empty". With
// no secret key named, nothing changes and the result is true.
bool TChannelEdit::SetSecret(const QString &value, QString &error) {
  for (TKeyAssignment &a : Assignments)
    if (a.Key->Secret) {
      TChannelRecord scratch = EmptyChannelRecord();
      if (!a.Key->Parse(value, scratch, error)) {
        error = QString(a.Key->Name) + ": " + error;
        return false;
      }
      a.Value = value;
    }
  return true;
}

// A bare secret name such as password counts as an assignment; any other word without '=' is taken
// as a channel number.
bool IsAssignmentWord(const std::string &word) {
  const TChannelKey *key = FindChannelKey(word);
  return word.find('=') != std::string::npos || (key != nullptr && key->Secret);
}

bool ParseAssignments(const std::vector<std::string> &words, TChannelEdit &edit,
                      std::string &error) {
  TChannelRecord seen = EmptyChannelRecord(); // marks of the keys so far
  for (const std::string &word : words) {
    // Without '=', eq is npos and substr takes the whole word as the name.
    const size_t eq = word.find('=');
    const std::string name = word.substr(0, eq);
    const TChannelKey *key = FindChannelKey(name);
    if (key == nullptr) {
      error = "unknown key '" + name + "'; keys: " + SettableKeyNames().toStdString();
      return false;
    }
    if (key->Parse == nullptr) {
      error = "key '" + name + "' is read only";
      return false;
    }
    if (key->Secret && eq != std::string::npos) {
      error = name + " is a secret and never goes on the command line: name it alone and give its "
                     "value with --secret-file, or at the prompt";
      return false;
    }
    if (!key->Secret && eq == std::string::npos) {
      error = "key '" + name + "' needs a value: " + name + "=VALUE";
      return false;
    }
    // SecretKey sees only the assignments pushed so far, so this refuses the second secret word.
    if (edit.SecretKey() != nullptr && key->Secret) {
      error = "only one secret key at a time";
      return false;
    }
    TKeyAssignment assignment{
        key, eq == std::string::npos ? QString() : QString::fromLocal8Bit(word.substr(eq + 1))};
    // The fields this key fills must not have been filled by an earlier one.
    TChannelRecord mine = EmptyChannelRecord();
    QString reason;
    // A secret's value is not known yet and is not parsed; PswdMark is set by hand so its field
    // still takes part in the overlap check below.
    if (!key->Secret && !key->Parse(assignment.Value, mine, reason)) {
      error = "bad value for " + name + ": '" + assignment.Value.toStdString() + "' (expected " +
              reason.toStdString() + ")";
      return false;
    }
    if (key->Secret)
      mine.PswdMark = 1;
    // Each row names one mark byte as a member pointer; rows without one are skipped.
    for (const TChannelSettingRow &row : ChannelSettingTable()) {
      if (row.Mark == nullptr)
        continue;
      if (mine.*row.Mark && seen.*row.Mark) {
        error = "key '" + name + "' sets what an earlier key already set";
        return false;
      }
      seen.*row.Mark |= mine.*row.Mark;
    }
    edit.Assignments.push_back(std::move(assignment));
  }
  return true;
}

bool BuildNewChannel(const QString &name, const TChannelEdit &edit, int n, TChannelRecord &out,
                     QString &error) {
  // Default-constructed settings objects supply the window's defaults for a new channel.
  const TChannelSettings channel;
  const TConnectionSettings connection;
  TChannelRecord r = EmptyChannelRecord();
  r.Complete = 1;
  r.MAC.Set(channel.MAC);
  QString reason;
  // The name goes through the name key's parser, so it meets the same text rules as name=VALUE.
  if (!FindChannelKey("name")->Parse(name, r, reason)) {
    error = "bad channel name '" + name + "' (expected " + reason + ")";
    return false;
  }
  // Left as a placeholder, as in the window: a channel that connects out
  // must be given its device's address (checked below).
  r.IP.Set(QString("<IP address%1>").arg(n));
  r.Port = DefaultDevicePort;
  r.LogEnable = channel.LogEnable;
  r.AutoActive = channel.AutoActive;
  r.Mode = uint8_t(connection.Mode);
  r.DownloadFreq = channel.DownloadFreq;
  r.FileDestDir.Set(DefaultFileDestDir);
  r.FileSrcDir.Set(DefaultFileSrcDir);
  r.FilePrefix.Set(channel.FilePrefix);
  r.FileExt.Set(channel.FileExt);
  r.FileDateFormat.Set(channel.FileDateFormat);
  r.FileDateEnable = channel.FileDateEnable;
  r.FtpFile.Set(connection.FtpFile);
  r.FtpPort = connection.FtpPort;
  r.Pasive = connection.Pasive;
  r.ShareReadOnly = channel.ShareReadOnly;
  r.Pswd.Set(DefaultPswd);

  const TChannelRecord given = Given(edit);
  // The mode is settled first so that its defaults (port 21 and credentials for FTP, credentials
  // for e-mail) are in place before Apply lets the edit override them.
  if (given.ModeMark)
    r.Mode = given.Mode;
  if (r.Mode == dmKb4Ftp) {
    r.Port = kFtpDevicePort;
    r.User.Set(kFtpUser);
    r.Pswd.Set(kFtpPassword);
  } else if (r.Mode == dmKb4Email) {
    r.User.Set(kMailDeviceName);
    r.Pswd.Set(kMailPassword);
  }
  // Example: n 4 with server_role=yes listens on 2004; a device=*:PORT key then overwrites that
  // port in Apply.
  if (given.ServerMark && given.Server)
    r.Port = n + kServerPortBase;

  Apply(edit, r);
  if (!ApplyModeRules(edit, r, error))
    return false;
  // Only an ip key or a device key with an address sets IPMark; the placeholder does not. E-mail
  // and server-role channels need no address.
  if (r.Mode != dmKb4Email && !r.Server && !given.IPMark) {
    error = "a new channel that connects to its device needs the device's address: "
            "device=ADDRESS:PORT or ip=ADDRESS";
    return false;
  }
  ClearSettingMarks(r);
  out = r;
  return true;
}

bool BuildChannelChange(const TChannelRecord &current, const TChannelEdit &edit,
                        TChannelRecord &out, std::vector<const TChannelKey *> &held,
                        QString &error) {
  TChannelRecord r = current;
  r.Complete = 0;
  ClearSettingMarks(r);
  held.clear();
  // For an active channel the mode rules are not run and nothing is refused: keys the engine does
  // not take while active go to held and stay out of the record.
  if (current.Active) {
    // The engine keeps an active channel's link and files as they are.
    for (const TKeyAssignment &a : edit.Assignments) {
      QString ignored;
      if (a.Key->WhileActive)
        a.Key->Parse(a.Value, r, ignored);
      else
        held.push_back(a.Key);
    }
    out = r;
    return true;
  }
  Apply(edit, r);
  if (!ApplyModeRules(edit, r, error))
    return false;
  out = r;
  return true;
}

std::vector<const TChannelKey *> KeysNotTaken(const TChannelEdit &edit,
                                              const TChannelRecord &after) {
  std::vector<const TChannelKey *> missing;
  // Each assignment is parsed onto a copy of after and the key's text is compared for both; equal
  // text means the engine kept the value. Example: mode=raw prints "KB2 RAW (0)", so an engine
  // that still reports mode 1 leaves the key missing.
  for (const TKeyAssignment &a : edit.Assignments) {
    TChannelRecord wanted = after;
    QString ignored;
    a.Key->Parse(a.Value, wanted, ignored);
    // Index and data path are left out because no settable key's text reads them.
    const TKeyView is{0, after, after.Status};
    const TKeyView want{0, wanted, wanted.Status};
    // Secret keys have no Text, so for them the Pswd strings are compared directly.
    const bool taken =
        a.Key->Text ? a.Key->Text(is) == a.Key->Text(want) : after.Pswd.Get() == wanted.Pswd.Get();
    if (!taken)
      missing.push_back(a.Key);
  }
  return missing;
}

} // namespace ctl
