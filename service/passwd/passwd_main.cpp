/*
 * Implements Orlix_passwd. OrlixPasswdMain parses the arguments, picks the INI file, reads the new
 * password and passes it to SetAdminPassword. SetAdminPassword checks the password with
 * CheckNewPassword, then stores it through WritePassword and IniFile::Save. Each failure prints
 * one message to stderr and returns its own exit code. The INI file is written only after the
 * password passes every check.
 */
#include "service/passwd/passwd_main.h"

#include "control/ctl/ctl_password.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "engine/base/private_folder.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// The exit codes PasswdUsage lists.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Print(FILE *to, const QString &text) {
  std::fputs(text.toLocal8Bit().constData(), to);
  std::fflush(to);
}

// The new password from standard input or, twice, from the terminal.
std::optional<std::string> ReadNewPassword(bool fromStdin, QString &error) {
  std::string reason;
  if (fromStdin) {
    // "-" is passed to read the password as one line from standard input; ReadPasswordFile's
    // reason becomes the error.
    auto password = ctl::ReadPasswordFile("-", reason);
    if (!password)
      error = QString::fromStdString(reason);
    return password;
  }
  // Without a terminal the password cannot be prompted for, so piped input needs --stdin given
  // explicitly.
  if (::isatty(STDIN_FILENO) == 0) {
    error = "standard input is not a terminal; use --stdin to read the password from it";
    return std::nullopt;
  }
  const auto first =
      ctl::PromptPassword(STDIN_FILENO, STDERR_FILENO, "New administrator password: ");
  if (!first) {
    error = "no password given";
    return std::nullopt;
  }
  const auto second = ctl::PromptPassword(STDIN_FILENO, STDERR_FILENO, "Repeat the password: ");
  // A repeat that is missing counts as different, so nothing is stored.
  if (!second || *second != *first) {
    error = "the passwords differ; nothing was changed";
    return std::nullopt;
  }
  return first;
}

} // namespace

std::optional<TPasswdOptions> ParsePasswdOptions(const QStringList &args, QString &error) {
  TPasswdOptions options;
  // A separate flag is needed because IniFile only fills in later. A second --ini is refused
  // before its value is looked at.
  bool iniSeen = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString &arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.Help = true;
    } else if (arg == "--stdin") {
      options.Stdin = true;
    } else if (arg == "--ini" || arg.startsWith("--ini=")) {
      if (iniSeen) {
        error = "--ini given twice";
        return std::nullopt;
      }
      iniSeen = true;
      if (arg == "--ini") {
        if (i + 1 >= args.size()) {
          error = "--ini needs a file name";
          return std::nullopt;
        }
        options.IniFile = args[++i];
      } else {
        // Skips the six characters of "--ini=".
        options.IniFile = arg.mid(6);
      }
      if (options.IniFile.isEmpty()) {
        error = "--ini needs a file name";
        return std::nullopt;
      }
    } else {
      error = "unknown option " + arg;
      return std::nullopt;
    }
  }
  return options;
}

QString PasswdUsage() {
  // The default path is computed each time the text is built.
  return "Usage: Orlix_passwd [--ini FILE] [--stdin]\n"
         "Sets the administrator password ([GENERAL] Password) of an Orlix INI file.\n"
         "\n"
         "  --ini FILE  the INI file (default: " +
         DefaultPasswdIniFile() +
         ",\n"
         "              the standalone program's file; the service's is the one\n"
         "              given to Orlix_srv with --ini)\n"
         "  --stdin     read the password as one line from standard input instead\n"
         "              of asking twice on the terminal\n"
         "  --help      this text\n"
         "\n"
         "The password has 1 to 16 bytes. Everything else in the file stays as it\n"
         "is. A running engine uses the new password from the next login on.\n"
         "Exit codes: 0 set, 1 not set, 2 usage.\n";
}

QString DefaultPasswdIniFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         "/Quarvel/Orlix/Orlix.ini";
}

// The checks run in order and the first failure is returned.
QString CheckNewPassword(const std::string &password) {
  if (password.empty())
    return "the password is empty";
  // The limit is sizeof(TPasswordKey); with the 16 bytes a login uses, 16 bytes pass and 17 fail.
  if (password.size() > sizeof(TPasswordKey))
    return QString("the password is longer than %1 bytes; a login uses only the first %1")
        .arg(sizeof(TPasswordKey));
  // Bytes below 0x20 and 0x7f are refused. The unsigned cast lets bytes from 0x80 up (non-ASCII
  // UTF-8) pass.
  if (std::any_of(password.begin(), password.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return "the password holds control characters";
  return QString();
}

bool SetAdminPassword(const QString &iniFile, const std::string &password, QString &error) {
  if (const QString why = CheckNewPassword(password); !why.isEmpty()) {
    error = why;
    return false;
  }
  // WritePassword sets the password in the loaded file and Save writes it back. A failed Save
  // reports the file name.
  IniFile ini(iniFile);
  WritePassword(ini, QByteArray::fromStdString(password));
  if (!ini.Save()) {
    error = "cannot write " + iniFile;
    return false;
  }
  return true;
}

int OrlixPasswdMain(int argc, char **argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i)
    args << QString::fromLocal8Bit(argv[i]);
  QString error;
  const auto options = ParsePasswdOptions(args, error);
  if (!options) {
    Print(stderr, "Orlix_passwd: " + error + "\n" + PasswdUsage());
    return kExitUsage;
  }
  if (options->Help) {
    Print(stdout, PasswdUsage());
    return kExitDone;
  }
  // An explicit --ini is used as given. Only the default path has its folder created, for the
  // owner only.
  QString iniFile = options->IniFile;
  if (iniFile.isEmpty()) {
    iniFile = DefaultPasswdIniFile();
    if (!MakePrivatePath(QFileInfo(iniFile).path())) {
      Print(stderr, "Orlix_passwd: cannot create the folder " + QFileInfo(iniFile).path() + "\n");
      return kExitFailed;
    }
  }
  // The password is asked for only after the folder exists, so a folder failure never prompts.
  const auto password = ReadNewPassword(options->Stdin, error);
  if (!password) {
    Print(stderr, "Orlix_passwd: " + error + "\n");
    return kExitFailed;
  }
  // Validation happens inside SetAdminPassword, so a rejected password also ends with "nothing was
  // changed".
  if (!SetAdminPassword(iniFile, *password, error)) {
    Print(stderr, "Orlix_passwd: " + error + "; nothing was changed\n");
    return kExitFailed;
  }
  Print(stdout, "The administrator password in " + iniFile + " is set.\n");
  return kExitDone;
}
