#pragma once
// Orlix_passwd: sets "[GENERAL]" Password of an engine's INI file.
//
//   Orlix_passwd [--ini FILE] [--stdin] [--help]
//
// The new password is asked twice with echo off on the terminal, or read
// as one line from standard input with --stdin. It is stored with the
// store encoding; every other byte of the file stays as it is (a file that
// is not UTF-8 is rewritten as UTF-8). Without --ini the standalone
// program's per-user file is used, its folder created for the owner only
// when missing. An engine that runs on the file uses the new password from
// its next login on, and keeps it when it saves its configuration.
//
// Exit codes: 0 set, 1 not set (passwords differ, too long or empty, the
// file cannot be written), 2 usage.
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

struct TPasswdOptions {
  QString IniFile; // empty: DefaultPasswdIniFile()
  bool Stdin = false;
  bool Help = false;
};

// nullopt with a message in error for an unknown option, a missing or
// empty value, or an option given twice.
std::optional<TPasswdOptions> ParsePasswdOptions(const QStringList &args, QString &error);
QString PasswdUsage();

// The standalone program's per-user INI file.
QString DefaultPasswdIniFile();

// Why a password cannot be stored, or empty when it can: it must not be
// empty, nor longer than the 16 bytes a login uses, nor hold control
// characters.
QString CheckNewPassword(const std::string &password);

// Stores the password in the file; false with a reason in error.
bool SetAdminPassword(const QString &iniFile, const std::string &password, QString &error);

int OrlixPasswdMain(int argc, char **argv);
