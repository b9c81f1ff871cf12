#pragma once
// Tests only (header only): the real Orlix_srv program on 127.0.0.1 with an
// INI file of our making, and Orlix_ctl runs against it.
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "tests/support/loopback_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>

namespace ctltest {

using namespace std::chrono_literals;

inline const QByteArray kAdminPassword = "e2e-ctl-admin";

struct TResult {
  int Exit = -1; // -1: crashed or did not end
  std::string Out, Err;
};

// The environment of the programs: no password from outside.
inline QProcessEnvironment CleanEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("ORLIX_PASSWORD");
  return env;
}

// A program run in the background; its output collects as it comes.
class TProgram {
public:
  TProgram(const QString &program, const QStringList &args,
           const QProcessEnvironment &env = CleanEnvironment()) {
    process_.setProcessEnvironment(env);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_,
                     [this] { out_ += process_.readAllStandardOutput().toStdString(); });
    QObject::connect(&process_, &QProcess::readyReadStandardError, &process_,
                     [this] { err_ += process_.readAllStandardError().toStdString(); });
    process_.start(program, args);
  }
  ~TProgram() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  const std::string &Out() const { return out_; }
  const std::string &Err() const { return err_; }
  void Write(const QByteArray &bytes) { process_.write(bytes); }
  void Signal(int signal) { ::kill(pid_t(process_.processId()), signal); }
  bool WaitFinished(std::chrono::milliseconds timeout = 60s) {
    return testsupport::waitUntil([this] { return process_.state() == QProcess::NotRunning; },
                                  timeout);
  }
  int Exit() const {
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

private:
  QProcess process_;
  std::string out_, err_;
};

// Orlix_srv on a free loopback port with "[GENERAL]" pointing its folders at
// a fresh temporary folder, the administrator password kAdminPassword, and
// the given channel sections.
class TEngine {
public:
  explicit TEngine(const QByteArray &channelSections) {
    Port = loopback::closedPort();
    const QByteArray dir = Dir().toUtf8();
    QFile f(Ini());
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[GENERAL]\nLogFileEnable=1\nDestDir=" + dir + "\nSrcDir=" + dir +
            "\nControlPort=" + QByteArray::number(Port) + "\n" + channelSections);
    f.close();
    {
      IniFile ini(Ini());
      WritePassword(ini, kAdminPassword);
      EXPECT_TRUE(ini.Save());
    }
    program_ = std::make_unique<TProgram>(
        ORLIX_SRV_PROGRAM,
        QStringList{"--ini", Ini(), "--log", LogFile(), "--listen", "127.0.0.1"});
    Running = testsupport::waitUntil(
        [&] { return program_->Err().find("running;") != std::string::npos; }, 30s);
  }

  QString Dir() const { return QString::fromStdString(tmp_.path().string()); }
  QString Ini() const { return Dir() + "/Orlix.ini"; }
  QString LogFile() const { return Dir() + "/srv.log"; }
  TProgram &Program() { return *program_; }

  int Port = 0;
  bool Running = false;

private:
  testsupport::TempDir tmp_;
  std::unique_ptr<TProgram> program_;
};

// Runs Orlix_ctl against the port to its end; `password` goes into
// ORLIX_PASSWORD, `input` to its standard input.
inline TResult RunCtl(int port, QStringList args, const QByteArray &password = {},
                      const QByteArray &input = {}) {
  args.prepend(QString::number(port));
  args.prepend("--port");
  QProcessEnvironment env = CleanEnvironment();
  if (!password.isEmpty())
    env.insert("ORLIX_PASSWORD", QString::fromLatin1(password));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(ORLIX_CTL_PROGRAM, args);
  TResult r;
  if (!p.waitForStarted(30000))
    return r;
  p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
  }
  r.Out = p.readAllStandardOutput().toStdString();
  r.Err = p.readAllStandardError().toStdString();
  if (p.exitStatus() == QProcess::NormalExit)
    r.Exit = p.exitCode();
  return r;
}

} // namespace ctltest
