// Random byte streams from clients, read and logged-in, through the
// server's reassembly and request handling, with a manager holding channels
// whose secrets are set. Nothing may crash or read out of bounds, every
// byte the server sends must be a well-formed frame, and no record may
// reach a session that is not logged in with its secret.
//
// Input: byte 0 chooses whether the client logs in first (bit 0) and how
// the rest is cut into reads (the other bits); the rest is the stream.
// Nothing runs the event loop, so activations never go beyond their start
// and no device is ever contacted.
#include "control/protocol/control_codes.h"
#include "control/protocol/control_frame.h"
#include "control/protocol/control_frame_reader.h"
#include "control/protocol/control_payloads.h"
#include "control/protocol/control_records.h"
#include "control/server/control_server.h"
#include "control/server/server_memory_connection.h"
#include "engine/base/channel_record_test_data.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "engine/manager/channel_manager.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

using namespace control;

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

const QByteArray Password = "fuzz-admin";
const char *const Secret = "0A1B2C3D:4E5F6071:8293A4B5:C6D7E8F9";

TChannelRecord Channel(const char *name) {
  TChannelRecord r = CompleteTestRecord(name);
  r.Port = 1;
  r.DownloadFreq = 13;
  r.Pswd.Set(Secret);
  return r;
}

struct World {
  int argc = 1;
  char name[5] = "fuzz";
  char *argv[2] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  QTemporaryDir dir;
  std::unique_ptr<TChannelManager> manager;
  std::unique_ptr<TControlServer> server;

  World() {
    if (QCoreApplication::instance() == nullptr)
      app = std::make_unique<QCoreApplication>(argc, argv);
    const QString ini = dir.filePath("Orlix.ini");
    {
      IniFile file(ini);
      file.WriteString("GENERAL", "DestDir", dir.filePath("dest"));
      file.WriteString("GENERAL", "SrcDir", dir.filePath("src"));
      WritePassword(file, Password);
      Check(file.Save());
    }
    manager = std::make_unique<TChannelManager>();
    manager->SetIniFileName(ini);
    manager->SetLogFileName(dir.filePath("Orlix.log"));
    manager->LoadGeneral();
    manager->SetLogFileEnable(false);
    server = std::make_unique<TControlServer>(hkService, *manager);
    // Every input may log in: no delay for the failures of earlier inputs.
    TControlServer::TLimits limits;
    limits.Logins.FreeFailures = std::numeric_limits<int>::max();
    server->SetLimits(limits);
    // Wired as the engine facade wires them.
    manager->SetOnLog([this](const QString &line) { server->BroadcastLog(line); });
    manager->OnChannelAdded = [this](int i, const TChannelRecord &r) {
      server->NotifyChannelAdded(i, r);
    };
    manager->OnChannelRemoved = [this](int i, int n) { server->NotifyChannelRemoved(i, n); };
    manager->OnChannelChanged = [this](int i, const TChannelRecord &r) {
      server->NotifyChannelChanged(i, r);
    };
  }
  ~World() {
    server.reset();
    manager.reset();
  }

  // Back to a few channels with their secrets, no activation running.
  void Reset() {
    manager->StopActivator();
    QCoreApplication::removePostedEvents(nullptr);
    while (manager->GetCount() > 3)
      manager->RemoveChannel(manager->GetCount() - 1);
    while (manager->GetCount() < 2)
      manager->AddChannel(Channel(manager->GetCount() == 0 ? "A" : "B"));
    for (int i = 0; i < manager->GetCount(); ++i)
      manager->SetPswd(i, Secret);
  }
};

World *world = nullptr;

// Torn down at exit before the device classes' statics, which are created
// with the first channel.
World &TheWorld() {
  if (world == nullptr) {
    world = new World;
    world->Reset();
    std::atexit([] {
      delete world;
      world = nullptr;
    });
  }
  return *world;
}

std::vector<uint8_t> FrameOf(int32_t code, int32_t param, std::span<const uint8_t> data) {
  return *BuildFrame(*BuildMessage(code, param, data));
}

// Checks what the server sent: whole frames only, and secrets only after a
// successful login. Returns the challenge of the greeting.
std::string CheckSent(const std::vector<uint8_t> &sent) {
  TFrameReader reader;
  std::string challenge;
  bool loggedIn = false;
  const TFrameError error = reader.Feed(sent, [&](const TControlMessage &m) {
    std::optional<TChannelRecord> record;
    switch (m.Code) {
    case ccHello:
      Check(m.Data.size() == sizeof(TServerHello));
      challenge = ChallengeOf(*DecodeImage<TServerHello>(m.Data));
      break;
    case ccAuthorize: {
      const auto reply = DecodeAuthorizeReply(m.Data);
      Check(reply.has_value());
      loggedIn = reply->Result == arLoggedIn || loggedIn;
      Check((reply->State == ssLoggedIn) == loggedIn);
      break;
    }
    case ccChannelList: {
      const auto entry = DecodeImage<TChannelListEntry>(m.Data);
      Check(entry.has_value());
      record = entry->Record;
      break;
    }
    case ccGetChannel:
    case ccSetChannel:
    case ccAddChannel:
    case ccChannelChanged:
      record = DecodeImage<TChannelRecord>(m.Data);
      Check(record.has_value());
      break;
    default:
      break;
    }
    if (record && !loggedIn)
      Check(record->Pswd.Get().empty());
  });
  Check(error == TFrameError::None);
  Check(reader.Held() == 0);
  return challenge;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  World &world = TheWorld();
  world.Reset();
  TControlServer &server = *world.server;
  if (size == 0)
    return 0;
  const uint8_t control = data[0];
  std::span<const uint8_t> stream(data + 1, size - 1);

  auto peer = std::make_shared<servertest::MemoryPeer>();
  auto owned = std::make_unique<servertest::MemoryConnection>(server, peer);
  servertest::MemoryConnection *connection = owned.get();
  server.ClientConnected(std::move(owned));

  if (control & 1) {
    const std::string challenge = CheckSent(peer->Written);
    const auto answer = AnswerToken(challenge, PasswordKeyFromText(Password));
    Check(answer.has_value());
    const auto login = FrameOf(ccAuthorize, 0, EncodeAuthorizeRequest(*answer));
    server.ClientRead(connection, login);
  }

  // Reads of 1 to 64 bytes, or the rest at once.
  uint32_t cut = control >> 1;
  while (!stream.empty() && !peer->Closed) {
    cut = cut * 1103515245u + 12345u;
    size_t n = (control & 0x80) ? stream.size() : 1 + (cut >> 16) % 64;
    n = std::min(n, stream.size());
    server.ClientRead(connection, stream.first(n));
    stream = stream.subspan(n);
    server.FeedChannelList();
  }
  for (int tick = 0; tick < 8 && server.FeedChannelList(); ++tick) {
  }

  CheckSent(peer->Written);
  if (!peer->Closed)
    connection->Close();
  Check(!server.HasClients());
  return 0;
}

extern "C" void orlix_fuzz_seeds(std::vector<std::vector<uint8_t>> *seeds) {
  const TChannelRecord record = Channel("Seed");
  TChannelRecord marked = EmptyChannelRecord();
  marked.Name.Set("Marked");
  marked.NameMark = 1;
  auto add = ZeroImage<TAddChannelRequest>();
  add.DownloadOnce = 1;
  add.Record = record;
  const std::vector<std::vector<uint8_t>> frames{
      FrameOf(ccGetChannel, 0, {}),
      FrameOf(ccGetChannel, 9, {}),
      FrameOf(ccDataFilePath, 1, {}),
      FrameOf(ccCountActive, 0, {}),
      FrameOf(ccChannelList, 0, {}),
      FrameOf(ccRequestStatus, 0, {}),
      FrameOf(ccSetChannel, 0, EncodeImage(record)),
      FrameOf(ccSetChannel, 1, EncodeImage(marked)),
      FrameOf(ccSetChannels, 0, EncodeSetChannels(marked, {1, 0, 4})),
      FrameOf(ccAddChannel, 0, EncodeImage(add)),
      FrameOf(ccRemoveChannel, 5, {}),
      FrameOf(ccActivate, 0, EncodeIndexList({0, 1})),
      FrameOf(ccDeactivate, 0, EncodeIndexList({1})),
      FrameOf(ccDisconnect, 0, EncodeIndexList({0, 3})),
      FrameOf(ccAuthorize, 0, EncodeAuthorizeRequest("AAAAAAAAAAAA")),
      FrameOf(ccSaveSettings, 0, {}),
  };
  for (const uint8_t control : {uint8_t(0x00), uint8_t(0x01), uint8_t(0x80), uint8_t(0x81)})
    for (const auto &frame : frames) {
      std::vector<uint8_t> seed{uint8_t(control | (frame.size() & 0x7E))};
      seed.insert(seed.end(), frame.begin(), frame.end());
      seeds->push_back(std::move(seed));
    }
}
