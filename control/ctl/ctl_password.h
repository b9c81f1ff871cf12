// Where Orlix_ctl gets the administrator password from: a file (or standard
// input), an environment variable, or a prompt on the terminal with echo
// off. The password is only ever returned to the caller; nothing here
// prints or logs it.
#pragma once

#include <optional>
#include <string>

namespace ctl {

// The first line of the file ("-": standard input) without its line end.
// nullopt with a reason in `error` when it cannot be read.
std::optional<std::string> ReadPasswordFile(const std::string &path, std::string &error);

// Writes `prompt` to outFd and reads one line from inFd. When inFd is a
// terminal its echo is off while the line is typed and restored afterwards
// (also when the read is interrupted by a signal); a line break is written
// after the input. nullopt at end of input or on an interrupted read.
std::optional<std::string> PromptPassword(int inFd, int outFd, const std::string &prompt);

// The whole rule: the file when one is named, else the environment variable
// (when set and not empty), else a prompt on the controlling terminal.
// nullopt with a reason in `error` when none of them gives a password.
std::optional<std::string> ObtainPassword(const std::string &passwordFile, const char *envName,
                                          const std::string &prompt, std::string &error);

} // namespace ctl
