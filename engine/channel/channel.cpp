#include "engine/channel/channel.h"

#include "devlib/core/handover.h"
#include "devlib/core/posix_file.h"
#include "devobj/kbdowl/kb_dowl.h"
#include "engine/base/date_format.h"
#include "engine/base/date_time.h"
#include "engine/base/engine_codes.h"
#include "engine/base/engine_messages.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "engine/channel/channel_owner.h"
#include "engine/channel/channel_paths.h"
#include "engine/channel/channel_schedule.h"
#include "engine/channel/channel_storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

std::atomic<int> nextChannelId{1};

constexpr int FirstRelistenPauseMs = 1000;
constexpr int LongestRelistenPauseMs = 60000;

QString ProgramFolder() {
  return QFile::decodeName(posix::ProgramFolder().c_str());
}

uint32_t Counter(qint64 value) {
  if (value < 0)
    return 0;
  if (value > qint64(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  return uint32_t(value);
}

// Received bytes pass through this buffer on their way to the file. Every
// channel of the engine thread shares it (stores do not nest).
std::vector<char> &ReceiveBlockBuffer() {
  thread_local std::vector<char> buffer(qvxapi::TKbDowlCustom::ReceiveCapacity);
  return buffer;
}

// Runs fn on the timer's thread: at once when already there, else queued.
template <class Fn> void OnTimerThread(QTimer *timer, Fn fn) {
  if (QThread::currentThread() == timer->thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(timer, qv_handed_over(std::move(fn)), Qt::QueuedConnection);
}

} // namespace

TChannel::TChannel(TChannelOwner &owner, int index, const QString &iniFileName)
    : owner_(owner), id_(nextChannelId++), clock_(&QDateTime::currentDateTime),
      nextDue_(DateTimeNone), lastDownload_(DateTimeNone), queueTimer_(std::make_unique<QTimer>()),
      relistenTimer_(std::make_unique<QTimer>()),
      connection_(std::make_unique<TConnection>(this, owner.MessageWindow())) {
  queueTimer_->setInterval(1000);
  QObject::connect(queueTimer_.get(), &QTimer::timeout, queueTimer_.get(),
                   [this] { FlushQueue(); });
  relistenTimer_->setSingleShot(true);
  QObject::connect(relistenTimer_.get(), &QTimer::timeout, relistenTimer_.get(),
                   [this] { ListenAgain(); });

  connection_->OnChange = [this] { ConnectionChanged(); };
  connection_->OnReceive = [this](uint32_t length) { DataReceived(length); };
  connection_->OnLog = [this](const QString &text) { ConnectionLog(text); };
  connection_->OnDeviceConnected = [this] { DeviceConnected(); };
  connection_->OnDisconnected = [this](const TLinkEnd &end) { DeviceDisconnected(end); };
  connection_->OnError = [this](const TLinkError &error) { ConnectionError(error); };

  if (!iniFileName.isEmpty() && index != -1) {
    const IniFile ini(iniFileName);
    // The connection first: the channel's paths use its address and port.
    connection_->LoadFromIni(ini, index);
    LoadFromIni(ini, index);
  }
}

TChannel::~TChannel() {
  // The connection may still report while it goes; the timer outlives it.
  connection_.reset();
  queueTimer_.reset();
  relistenTimer_.reset();
}

void TChannel::SetClock(std::function<QDateTime()> clock) {
  clock_ = clock ? std::move(clock) : std::function<QDateTime()>(&QDateTime::currentDateTime);
}

// --- connection notifications ---------------------------------------------

void TChannel::ConnectionChanged() {
  if (relistening_ && GetState() == csWaiting) {
    relistening_ = false; // listening again
    relistenPauseMs_ = FirstRelistenPauseMs;
  }
  PostChanged();
}

void TChannel::DataReceived(uint32_t length) {
  // One announcement covers a whole burst, which fits the receive buffer
  // (only the rest of a link the engine itself closed can be longer): one
  // read and one block written, through a buffer that is kept.
  std::vector<char> &buffer = ReceiveBlockBuffer();
  while (length > 0) {
    const int read = connection_->Read(buffer.data(), int(std::min<size_t>(length, buffer.size())));
    if (read <= 0)
      break;
    StoreReceived(buffer.data(), read);
    // What was taken and stored counts: bytes a close dropped unread (the
    // device sends them again) are in no file.
    status_.LastRx += uint32_t(read);
    status_.Rx += uint32_t(read);
    length -= uint32_t(read);
  }
}

void TChannel::ConnectionLog(const QString &text) {
  Log(text);
}

void TChannel::DeviceConnected() {
  PostChanged();
  status_.LastRx = 0;
}

void TChannel::DeviceDisconnected(const TLinkEnd &end) {
  if (end.Connected) {
    lastDownload_ = EncodeDateTime(Now());
    if (end.State == csConnected)
      Log(QStringLiteral("Successful data download (") + QString::number(status_.LastRx) +
          QStringLiteral(" bytes)"));
  }
  PostChanged();
}

void TChannel::ConnectionError(const TLinkError &error) {
  PostChanged();
  if (error.Kind == ekOutOfMemory) {
    PostChannelFailed(owner_.MessageWindow(), this);
    return;
  }
  // A listening link that ended on its own (an accept or wait failure) while
  // the channel is active is opened again. A failed first listen is the
  // activation's to handle; a failed reopening is retried here.
  if (active_ && GetServer() && !connection_->IsKb4Mode() && GetState() == csIdle &&
      (error.Kind != ekListenFailed || relistening_))
    ListenAgainLater();
}

void TChannel::ListenAgainLater() {
  QTimer *timer = relistenTimer_.get();
  if (timer->isActive())
    return;
  relistening_ = true;
  const int pause = relistenPauseMs_;
  relistenPauseMs_ = std::min(relistenPauseMs_ * 2, LongestRelistenPauseMs);
  Log(QStringLiteral("Listening on port ") + QString::number(uint32_t(GetPort())) +
      QStringLiteral(" has stopped; trying again in ") + QString::number(pause / 1000) +
      QStringLiteral(" s"));
  OnTimerThread(timer, [timer, pause] { timer->start(pause); });
}

void TChannel::ListenAgain() {
  if (!active_ || !GetServer() || connection_->IsKb4Mode() || GetState() != csIdle)
    return;
  if (connection_->Listen() != 0)
    ListenAgainLater();
}

// --- forwarded settings ----------------------------------------------------

void TChannel::SetIP(const QString &address) {
  connection_->SetIP(address);
}
QString TChannel::GetIP() const {
  return connection_->GetIP();
}
void TChannel::SetNvt(bool nvt) {
  connection_->SetNvt(nvt);
}
bool TChannel::GetNvt() const {
  return connection_->GetNvt();
}
void TChannel::SetPort(int port) {
  connection_->SetPort(port);
}
int TChannel::GetPort() const {
  return connection_->GetPort();
}
bool TChannel::GetServer() const {
  return connection_->GetServer();
}
void TChannel::SetServer(bool server) {
  connection_->SetServer(server);
}
uint8_t TChannel::GetMode() const {
  return connection_->GetMode();
}
void TChannel::SetMode(uint8_t mode) {
  connection_->SetMode(mode);
}
QString TChannel::GetPswd() const {
  return connection_->GetPswd();
}
void TChannel::SetPswd(const QString &pswd) {
  connection_->SetPswd(pswd);
}
bool TChannel::GetAuth() const {
  return connection_->GetAuth();
}
void TChannel::SetAuth(bool auth) {
  connection_->SetAuth(auth);
}
void TChannel::SetFtpPort(int port) {
  connection_->SetFtpPort(port);
}
int TChannel::GetFtpPort() const {
  return connection_->GetFtpPort();
}
void TChannel::SetPasive(bool passive) {
  connection_->SetPasive(passive);
}
bool TChannel::GetPasive() const {
  return connection_->GetPasive();
}
void TChannel::SetUser(const QString &user) {
  connection_->SetUser(user);
}
QString TChannel::GetUser() const {
  return connection_->GetUser();
}
void TChannel::SetFtpFile(const QString &file) {
  connection_->SetFtpFile(file);
}
QString TChannel::GetFtpFile() const {
  return connection_->GetFtpFile();
}
uint8_t TChannel::GetState() const {
  return connection_->GetState();
}

void TChannel::SetFilePrefix(const QString &pattern) {
  settings_.FilePrefix = StripLeadingBlanks(pattern);
}

// --- paths -------------------------------------------------------------------

QString TChannel::GetQueueFilePath() const {
  return destPath_ + u'/' + settings_.TmpFileName;
}

QString TChannel::GetDataFilePath() const {
  return destPath_ + u'/' + GetDataFileName();
}

QString TChannel::GetDataFileName() const {
  return DataFileName(baseName_, PlainFileName(settings_.FileExt));
}

void TChannel::RecomputePaths() {
  TPatternValues values;
  values.DestDir = owner_.DefaultDestDir();
  if (values.DestDir.isEmpty())
    values.DestDir = ProgramFolder();
  values.SrcDir = owner_.DefaultSrcDir();
  if (values.SrcDir.isEmpty())
    values.SrcDir = ProgramFolder();
  values.ChannelName = settings_.Name;
  values.IP = connection_->GetIP();
  values.Port = QString::number(connection_->GetPort());

  // A relative folder is taken from the owner's base folder, not from the
  // working directory (which differs between a shell and the service).
  const auto resolve = [base = owner_.BaseFolder()](const QString &folder) {
    return base.isEmpty() || folder.isEmpty() || !QDir::isRelativePath(folder)
               ? folder
               : QDir::cleanPath(QDir(base).absoluteFilePath(folder));
  };
  destPath_ = resolve(ExpandDestFolder(settings_.FileDestDir, values));
  CreateFolder(destPath_);
  if (settings_.TmpFileName.isEmpty())
    NewQueueFileName();
  srcPath_ = resolve(ExpandSrcFolder(settings_.FileSrcDir, values));
  CreateFolder(srcPath_);
  expandedPrefix_ = ExpandPrefix(settings_.FilePrefix, values);
  UpdateDataFileName();
  connection_->SetMailFolder(srcPath_);
}

// A name no file in the destination folder has yet.
void TChannel::NewQueueFileName() {
  const QString base = QString::asprintf("tmp-%d-%.2f", id_, EncodeDateTime(Now()));
  QString name = base;
  for (int n = 1; name == settings_.TmpFileName || QFileInfo::exists(destPath_ + u'/' + name); ++n)
    name = base + u'-' + QString::number(n);
  settings_.TmpFileName = name;
}

void TChannel::UpdateDataFileName() {
  baseName_ = expandedPrefix_;
  if (settings_.FileDateEnable)
    baseName_ += PlainFileName(FormatDate(settings_.FileDateFormat, Now()));
}

TChannelConfig TChannel::Config() const {
  return {settings_, connection_->Settings()};
}

void TChannel::ApplyConfig(const TChannelConfig &config) {
  settings_ = config.Channel;
  settings_.FilePrefix = StripLeadingBlanks(config.Channel.FilePrefix);
  if (!(config.Link == connection_->Settings()))
    connection_->ApplySettings(config.Link);
}

// --- INI ---------------------------------------------------------------------

bool TChannel::LoadFromIni(const QString &iniFileName, int index) {
  return LoadFromIni(IniFile(iniFileName), index);
}

bool TChannel::LoadFromIni(const IniFile &ini, int index) {
  const QString section = ChannelSection(index);
  ReadChannelSettings(ini, section, settings_);
  RecomputePaths();
  // The connection read a damaged secret as the default, as a missing one.
  if (StoredSecretState(ini, section, "Pswd", SecretBlocks) == TStoredSecret::Invalid)
    Log("Store <TConnection> to INI file " + ini.FileName() + " [" + section +
        "] failed: Pswd is not a valid encoding; the default is used");
  return true;
}

void TChannel::StoreToIni(IniFile &ini, int index) {
  WriteChannelSettings(ini, ChannelSection(index), settings_);
  connection_->StoreToIni(ini, index);
}

void TChannel::StoreToIni(const QString &iniFileName, int index) {
  IniFile ini(iniFileName);
  StoreToIni(ini, index);
  if (!ini.Save())
    Log(QStringLiteral("Store <TChannel> to INI file ") + iniFileName + QStringLiteral(" failed"));
}

// --- schedule and lifecycle ----------------------------------------------------

void TChannel::ComputeNextDue() {
  if (GetServer()) {
    nextDue_ = DateTimeNone;
    return;
  }
  nextDue_ = EncodeDateTime(::ComputeNextDue(Now(), settings_.DownloadFreq));
}

void TChannel::ScheduleTick() {
  if (!active_ || GetServer())
    return;
  if (EncodeDateTime(Now()) < nextDue_)
    return;
  // The due time moves on even when the download cannot start.
  ComputeNextDue();
  DownloadNow();
}

bool TChannel::Activate() {
  if (active_)
    return false;
  active_ = true;
  relistening_ = false;
  relistenPauseMs_ = FirstRelistenPauseMs;
  RecomputePaths();
  if (GetServer() && connection_->Listen() != 0)
    active_ = false;
  if (active_) {
    ComputeNextDue();
    lastDownload_ = DateTimeNone;
    // Data queued in an earlier run is flushed within a second.
    StartQueueTimer();
  }
  return active_;
}

void TChannel::Activated() {
  status_.Rx = 0;
  status_.LastRx = 0;
  Log(QStringLiteral("Channel is activated"));
  PostChanged();
  if (downloadOnActivation_) {
    downloadOnActivation_ = false;
    if (!GetServer())
      DownloadNow();
  }
}

bool TChannel::Deactivate() {
  if (!active_)
    return true;
  StopQueueTimer();
  QTimer *relisten = relistenTimer_.get();
  OnTimerThread(relisten, [relisten] { relisten->stop(); });
  relistening_ = false;
  nextDue_ = DateTimeNone;
  if (connection_->Close() != 0) {
    Log(QStringLiteral("Channel deactivate failed"));
    return true;
  }
  active_ = false;
  Log(QStringLiteral("Channel is deactivated"));
  PostChanged();
  return true;
}

bool TChannel::DownloadNow() {
  if (!active_)
    return false;
  const int result = connection_->DownloadNow();
  if (result == 0 && connection_->IsKb4Mode())
    status_.LastRx = 0;
  return result == 0;
}

bool TChannel::Disconnect() {
  return active_ && connection_->Disconnect() == 0;
}

// --- reporting -----------------------------------------------------------------

void TChannel::Log(const QString &text) {
  if (!settings_.LogEnable)
    return;
  PostChannelLog(owner_.MessageWindow(), settings_.Name + QStringLiteral(": ") + text);
}

void TChannel::PostChanged() {
  PostChannelChanged(owner_.MessageWindow(), this);
}

// --- storage -------------------------------------------------------------------

void TChannel::StoreReceived(const char *data, qint64 length) {
  const TStoragePaths paths{GetDataFilePath(), GetQueueFilePath()};
  const TStoreResult result = StoreBlock(paths, settings_.ShareReadOnly, data, length);
  NoteDataError(result.DataError, result.Outcome == TStoreResult::Written);
  switch (result.Outcome) {
  case TStoreResult::Written:
    if (length > 0)
      status_.FileSize = Counter(result.FileSize);
    break;
  case TStoreResult::Queued:
    StartQueueTimer();
    break;
  case TStoreResult::Lost:
    StartQueueTimer();
    Log(QStringLiteral("Temporary queue file openning failed"));
    break;
  }
  if (result.QueueStuck)
    LeaveStuckQueue();
  status_.Queue = Counter(result.Queue);
}

// A data file that cannot be written (other than one another program holds)
// is logged once per cause; a write that succeeds again ends the episode.
void TChannel::NoteDataError(int error, bool written) {
  if (written)
    dataError_ = 0;
  if (error == 0 || error == dataError_)
    return;
  dataError_ = error;
  Log(QStringLiteral("Error: Data file ") + GetDataFilePath() +
      QStringLiteral(" cannot be written (") + QString::fromLocal8Bit(std::strerror(error)) +
      QStringLiteral("); data is kept in the queue file"));
}

// The queue file has been moved into the data file but can be neither removed
// nor emptied: taking from it again would write its bytes twice. It is left
// alone for good and queueing goes on in a file of a new name.
void TChannel::LeaveStuckQueue() {
  Log(QStringLiteral("Error: Queue file ") + GetQueueFilePath() +
      QStringLiteral(" cannot be removed or emptied; its data is in the data file, new data "
                     "is queued in another file"));
  NewQueueFileName();
}

void TChannel::AppendData(const char *data, qint64 length) {
  StoreReceived(data, length);
  if (length > 0) {
    status_.LastRx += Counter(length);
    status_.Rx += Counter(length);
  }
  PostChanged();
}

void TChannel::CollectorDone() {
  lastDownload_ = EncodeDateTime(Now());
  PostChanged();
}

void TChannel::FlushQueue() {
  const TStoragePaths paths{GetDataFilePath(), GetQueueFilePath()};
  const TFlushResult result = FlushQueueFile(paths, settings_.ShareReadOnly);
  NoteDataError(result.DataError, result.Flushed);
  if (!result.Flushed)
    return;
  if (result.QueueStuck)
    LeaveStuckQueue();
  StopQueueTimer();
  status_.FileSize = Counter(result.FileSize);
  status_.Queue = 0;
}

void TChannel::StartQueueTimer() {
  QTimer *timer = queueTimer_.get();
  OnTimerThread(timer, [timer] {
    if (!timer->isActive())
      timer->start();
  });
}

void TChannel::StopQueueTimer() {
  QTimer *timer = queueTimer_.get();
  OnTimerThread(timer, [timer] { timer->stop(); });
}

bool TChannel::QueueTimerActive() const {
  return queueTimer_->isActive();
}
