// The KEY=VALUE changes of `Orlix_ctl add` and `set`, and the records they
// turn into. Everything here is checked before anything is sent: a bad key
// or value, or a key that does not fit the channel's mode, is refused with a
// one-line reason.
//
// Secret keys (`password`, `tea_key`) are named without a value; their value
// is filled in by the program from --secret-file or a prompt without echo,
// so it is never part of a command line. `tea_key` belongs to the KB2 modes,
// `password` to the KB4 modes (both are the channel's one secret text).
//
// Pure functions, any thread.
#pragma once

#include "control/ctl/ctl_keys.h"
#include "engine/base/channel_record.h"

#include <QString>
#include <string>
#include <vector>

namespace ctl {

struct TKeyAssignment {
  const TChannelKey *Key = nullptr;
  QString Value; // for a secret key: empty until the program fills it in
};

struct TChannelEdit {
  std::vector<TKeyAssignment> Assignments; // in the order given

  bool Empty() const { return Assignments.empty(); }
  // The secret key named, or nullptr.
  const TChannelKey *SecretKey() const;
  // Stores the secret's value (after it was read); false with the reason
  // when it is no valid value for its key.
  bool SetSecret(const QString &value, QString &error);
};

// Reads the words "KEY=VALUE" (or a secret key's bare name) into edit.
// Refused: unknown or read-only keys, bad values, a value for a secret key,
// a secret key without its name alone, two keys that set the same field.
bool ParseAssignments(const std::vector<std::string> &words, TChannelEdit &edit,
                      std::string &error);

// True when the word is meant as a key assignment rather than a channel
// number (it holds '=' or is a secret key's name).
bool IsAssignmentWord(const std::string &word);

// `add`: the complete record of a new channel. It starts from what the
// channel properties window offers for a new channel numbered n (the engine's
// channel count + 1): its defaults, and the defaults of the chosen mode;
// then the changes; then the mode's rules. A channel that connects to its
// device must be given the device's address.
bool BuildNewChannel(const QString &name, const TChannelEdit &edit, int n, TChannelRecord &out,
                     QString &error);

// `set`: a partial record (Complete 0) with the changes for one existing
// channel, plus what the mode's rules force along with them. An active
// channel only takes the keys the engine applies while active: the others
// go to `held` and are left out of the record. False with the reason when a
// key does not fit the channel's resulting mode.
bool BuildChannelChange(const TChannelRecord &current, const TChannelEdit &edit,
                        TChannelRecord &out, std::vector<const TChannelKey *> &held,
                        QString &error);

// The keys of edit whose values the engine's record `after` does not hold.
std::vector<const TChannelKey *> KeysNotTaken(const TChannelEdit &edit,
                                              const TChannelRecord &after);

} // namespace ctl
