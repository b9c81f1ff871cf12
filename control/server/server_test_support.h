// Test helpers for the control server (header only): a fixture with a
// manager, a server listening on 127.0.0.1 and the manager's events wired to
// the server as the engine facade wires them, whose clients are the shared
// test client framing by hand (the server's reassembly is under test).
#pragma once

#include "control/protocol/control_codes.h"
#include "control/protocol/control_payloads.h"
#include "control/protocol/control_records.h"
#include "control/protocol/control_test_client.h"
#include "control/server/control_server.h"
#include "control/server/server_memory_connection.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "engine/manager/manager_test_support.h"
#include "tests/support/read_file.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace servertest {

using namespace std::chrono_literals;

inline QByteArray IndexList(const std::vector<int32_t> &indices) {
  return controltest::Bytes(control::EncodeIndexList(indices));
}

inline const QByteArray AdminPassword = "S3cure!";
inline const char *const Secret = "0A1B2C3D:4E5F6071:8293A4B5:C6D7E8F9";

// A manager with default folders and an administrator password in its INI
// file, and a server on 127.0.0.1 wired to it like the engine facade.
class ServerFixture : public managertest::Fixture {
protected:
  ServerFixture() {
    WriteConfig(General());
    TChannelManager &m = Manager();
    m.LoadGeneral();
    server_ = std::make_unique<control::TControlServer>(hkService, m);
    server_->SetListenAddress(QHostAddress::LocalHost);
    m.SetOnLog([this](const QString &line) {
      rec_.Lines << line;
      server_->BroadcastLog(line);
    });
    m.OnChannelAdded = [this](int i, const TChannelRecord &r) {
      server_->NotifyChannelAdded(i, r);
    };
    m.OnChannelRemoved = [this](int i, int n) { server_->NotifyChannelRemoved(i, n); };
    m.OnChannelChanged = [this](int i, const TChannelRecord &r) {
      server_->NotifyChannelChanged(i, r);
    };
    m.OnChannelStatus = [this](int i, const TChannelStatus &s) {
      server_->NotifyChannelStatus(i, s);
    };
  }
  ~ServerFixture() override {
    TChannelManager &m = Manager();
    m.SetOnLog([this](const QString &line) { rec_.Lines << line; });
    m.OnChannelAdded = nullptr;
    m.OnChannelRemoved = nullptr;
    m.OnChannelChanged = nullptr;
    m.OnChannelStatus = nullptr;
    // The server first: destroying the manager waits for its collectors
    // with the event loop running, and closing sockets would still log.
    server_.reset();
    Destroy();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Replaces the INI file, keeping the administrator password.
  void WriteConfig(const QByteArray &text) {
    WriteIni(text);
    IniFile ini(ini_);
    WritePassword(ini, AdminPassword);
    EXPECT_TRUE(ini.Save());
  }

  control::TControlServer &Server() { return *server_; }
  bool Listen() { return server_->Listen(0); }

  // A connected client that has its greeting; it frames by hand.
  std::unique_ptr<controltest::TTestClient> Connect() {
    auto client = std::make_unique<controltest::TTestClient>(controltest::TFraming::ByHand);
    EXPECT_TRUE(client->Connect(server_->GetPort()));
    return client;
  }
  std::unique_ptr<controltest::TTestClient> Admin() {
    auto client = Connect();
    const auto reply = client->Login(AdminPassword);
    EXPECT_TRUE(reply && reply->Result == control::arLoggedIn);
    return client;
  }

  // A channel with a known secret; its index.
  int AddChannel(const QString &name) {
    TChannelRecord r = Record(name);
    r.Pswd.Set(Secret);
    return Manager().AddChannel(r);
  }

  QByteArray LogFile() const { return testsupport::readFile(log_); }
  int FileLines(const QByteArray &text) const { return int(LogFile().count(text)); }

  std::unique_ptr<control::TControlServer> server_;
};

} // namespace servertest
