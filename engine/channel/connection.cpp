/*
 * Implements TConnection, which pairs a KB2 device object with a KB4 collector for one channel.
 * The constructors bind the KB2 object's events to member handlers before anything else happens,
 * then apply the defaults and an optional INI section through the setters, so shared values such
 * as address, port and password reach both objects. kb4SubMode_ decides which object GetMode,
 * GetState and the link operations use, while the other object's settings stay put. KB2 events
 * turn into log lines through Log and OnLog, and then into the channel's notifications.
 * Destruction drops the KB2 object first and then hands the collector to its own thread.
 */
#include "engine/channel/connection.h"

#include "devobj/kbdowl/kb_dowl.h"
#include "engine/base/engine_codes.h"
#include "engine/base/ini_file.h"
#include "engine/channel/channel_settings.h"
#include "engine/kb4/kb4_dowl.h"

using qvxapi::TKbDowl;

namespace {

// GetState hands the KB2 object's state on as the engine's code.
constexpr bool Same(TConnectionState code, uint8_t state) {
  // Compares an engine state code with a KB2 state byte; it is constexpr so the static_assert
  // below can use it.
  return uint8_t(code) == state;
}
// Because the numbering matches, GetState can return kb2_->State() without any mapping; if either
// side were renumbered, the build would stop here.
static_assert(Same(csIdle, TKbDowl::StateClosed) && Same(csConnecting, TKbDowl::StateConnecting) &&
              Same(csConnected, TKbDowl::StateConnected) &&
              Same(csDownloadAll, TKbDowl::StateReadAll) &&
              Same(csDeleteBuffer, TKbDowl::StateDelete) &&
              Same(csServerOpened, TKbDowl::StateServer) && Same(csWaiting, TKbDowl::StateWaiting));

QString OnOff(bool on) {
  return on ? QStringLiteral("On") : QStringLiteral("Off");
}

QString Endpoint(const QString &address, int port) {
  return address + u':' + QString::number(uint32_t(port));
}

} // namespace

// The KB2 object is created with the channel as its owner; the const_cast is needed only because
// its constructor takes a non-const pointer.
TConnection::TConnection(const void *channel, QObject *window, int index,
                         const QString &iniFileName)
    : TConnection(channel, window, std::make_unique<TKbDowl>(const_cast<void *>(channel)), index,
                  iniFileName) {}

// kb4_ is created in the initializer list, so it already exists when the setters in the body write
// to both objects.
TConnection::TConnection(const void *channel, QObject *window, std::unique_ptr<TKbDowl> kb2,
                         int index, const QString &iniFileName)
    : kb2_(std::move(kb2)), kb4_(std::make_unique<TKb4Dowl>(channel, window)) {
  // Every handler is bound before any setting is applied or any link can start.
  kb2_->SetOnConnecting(qvxapi::MakeHandler(this, &TConnection::KbConnecting));
  kb2_->SetOnDevice(qvxapi::MakeHandler(this, &TConnection::KbDevice));
  kb2_->SetOnDisconnect(qvxapi::MakeHandler(this, &TConnection::KbDisconnect));
  kb2_->SetOnServerClose(qvxapi::MakeHandler(this, &TConnection::KbServerClose));
  kb2_->SetOnListen(qvxapi::MakeHandler(this, &TConnection::KbListen));
  kb2_->SetOnAutoDetect(qvxapi::MakeHandler(this, &TConnection::KbAutoDetect));
  kb2_->SetOnError(qvxapi::MakeHandler(this, &TConnection::KbError));
  kb2_->SetOnReceive(qvxapi::MakeHandler(this, &TConnection::KbReceive));

  // The defaults go through the setters so the collector receives the same address and port as the
  // KB2 object.
  SetMode(2);
  SetIP(QString::fromLatin1(DefaultDeviceAddress));
  SetPort(DefaultDevicePort);
  SetNvt(true);
  // Runs only with both a file name and a real index; a missing section leaves the defaults above
  // in place.
  if (!iniFileName.isEmpty() && index != -1)
    LoadFromIni(iniFileName, index);
}

TConnection::~TConnection() {
  // The KB2 object is destroyed first, while this object, which its handlers point at, is still
  // whole.
  kb2_.reset();
  // The collector's thread ends on its own and hands the object to the
  // receiver of WM_COLLECTOR_ENDED.
  TKb4Dowl::Terminate(std::move(kb4_));
}

// --- settings ------------------------------------------------------------------

QString TConnection::GetIP() const {
  return QString::fromStdString(kb2_->Address);
}

void TConnection::SetIP(const QString &address) {
  kb2_->Address = address.toStdString();
  kb4_->SetHost(address);
}

int TConnection::GetPort() const {
  return kb2_->Port;
}

void TConnection::SetPort(int port) {
  kb2_->Port = port;
  kb4_->SetPort(port);
}

bool TConnection::GetNvt() const {
  return kb2_->Nvt;
}

void TConnection::SetNvt(bool nvt) {
  kb2_->Nvt = nvt;
}

bool TConnection::GetServer() const {
  return kb2_->Server;
}

void TConnection::SetServer(bool server) {
  kb2_->Server = server;
}

// A KB4 sub-mode takes precedence. kb2_->Mode is kept while in KB4 mode, so after SetMode(1) then
// SetMode(3) this returns 3, and a later SetMode(1) returns to 1.
uint8_t TConnection::GetMode() const {
  switch (kb4SubMode_) {
  case Kb4Ftp:
    return dmKb4Ftp;
  case Kb4Mail:
    return dmKb4Email;
  case Kb4None:
    break;
  }
  return kb2_->Mode;
}

// Modes that match no branch, such as 7, change nothing. Choosing a KB4 mode leaves kb2_->Mode
// untouched.
void TConnection::SetMode(uint8_t mode) {
  if (IsKb2Mode(mode)) {
    kb4SubMode_ = Kb4None;
    kb2_->Mode = mode;
  } else if (mode == dmKb4Ftp) {
    kb4SubMode_ = Kb4Ftp;
    kb4_->SetMode(TKb4Dowl::ModeFtpServer);
  } else if (mode == dmKb4Email) {
    kb4SubMode_ = Kb4Mail;
    kb4_->SetMode(TKb4Dowl::ModeEmail);
  }
}

QString TConnection::GetPswd() const {
  return QString::fromStdString(kb2_->TeaKey);
}

// A single text becomes the KB2 TEA key as well as both of the collector's passwords.
void TConnection::SetPswd(const QString &pswd) {
  kb2_->TeaKey = pswd.toStdString();
  kb4_->SetPassword(pswd);
  kb4_->SetDecryptPassword(pswd);
}

bool TConnection::GetAuth() const {
  return kb2_->Tea;
}

void TConnection::SetAuth(bool auth) {
  kb2_->Tea = auth;
}

// In KB4 modes, any collector state other than connecting (1) or connected (2) is reported as
// idle, so callers see only the values 0, 1 or 2 there.
uint8_t TConnection::GetState() const {
  if (!IsKb4Mode())
    return kb2_->State();
  const uint8_t state = kb4_->State();
  return state == csConnecting || state == csConnected ? state : uint8_t(csIdle);
}

QString TConnection::GetMailFolder() const {
  return kb4_->MailFolder();
}

void TConnection::SetMailFolder(const QString &folder) {
  kb4_->SetMailFolder(folder);
}

int TConnection::GetFtpPort() const {
  return kb4_->ActivePort();
}

void TConnection::SetFtpPort(int port) {
  kb4_->SetActivePort(port);
}

bool TConnection::GetPasive() const {
  return kb4_->Passive();
}

void TConnection::SetPasive(bool passive) {
  kb4_->SetPassive(passive);
}

QString TConnection::GetUser() const {
  return kb4_->User();
}

void TConnection::SetUser(const QString &user) {
  kb4_->SetUser(user);
  kb4_->SetDeviceId(user);
}

QString TConnection::GetFtpFile() const {
  return kb4_->FileName();
}

void TConnection::SetFtpFile(const QString &file) {
  kb4_->SetFileName(file);
}

// Mode comes from GetMode, so a KB4 channel is stored as 3 or 4. The mail folder is not included
// in the stored settings.
TConnectionSettings TConnection::Settings() const {
  TConnectionSettings s;
  s.Mode = GetMode();
  s.Address = GetIP();
  s.Port = GetPort();
  s.Nvt = GetNvt();
  s.Server = GetServer();
  s.Auth = GetAuth();
  s.User = GetUser();
  s.Pswd = GetPswd();
  s.Pasive = GetPasive();
  s.FtpPort = GetFtpPort();
  s.FtpFile = GetFtpFile();
  return s;
}

// Mode is applied first. SetUser and SetPswd also fill the collector's DeviceId and its passwords.
void TConnection::ApplySettings(const TConnectionSettings &s) {
  // An unknown mode (for instance 7) is ignored and the mode stays as it is.
  if (IsDownloadMode(s.Mode))
    SetMode(uint8_t(s.Mode));
  SetIP(s.Address);
  SetPort(s.Port);
  SetNvt(s.Nvt);
  SetServer(s.Server);
  SetAuth(s.Auth);
  SetUser(s.User);
  SetPswd(s.Pswd);
  SetPasive(s.Pasive);
  SetFtpPort(s.FtpPort);
  SetFtpFile(s.FtpFile);
}

// When the section exists, every value is replaced: absent keys take the file defaults, not the
// current values. When the section is missing, nothing is applied.
void TConnection::LoadFromIni(const IniFile &ini, int index) {
  TConnectionSettings s = Settings();
  if (ReadConnectionSettings(ini, ChannelSection(index), s))
    ApplySettings(s);
}

// Opens the file again for each call; nothing is written back.
void TConnection::LoadFromIni(const QString &iniFileName, int index) {
  LoadFromIni(IniFile(iniFileName), index);
}

// Writes the current snapshot only; saving the file is up to the caller.
void TConnection::StoreToIni(IniFile &ini, int index) const {
  WriteConnectionSettings(ini, ChannelSection(index), Settings());
}

// --- link operations -----------------------------------------------------------

int TConnection::LogPort() const {
  // Port 0 lets the system choose; the log names the port it gave.
  return GetPort() != 0 || listenPort_ <= 0 ? GetPort() : listenPort_;
}

// Passes the KB2 result through unchanged; only -3 adds a log line. The tests show -4 in mode 2
// and -5 in the client role.
int TConnection::Listen() {
  const int result = kb2_->Listen();
  if (result == -3)
    Log(QStringLiteral("Error: Invalid TEA key format"));
  return result;
}

// -5 remains when a KB2 channel is in the server role, because Download is never called in that
// case.
int TConnection::DownloadNow() {
  int result = -5;
  if (!IsKb4Mode()) {
    if (!GetServer())
      result = kb2_->Download();
  } else {
    result = kb4_->Start();
  }
  // Both objects use -2 to mean a cycle is still running, so the same line is logged for either.
  if (result == -2)
    Log(QStringLiteral("Last due hasn't been finished yet"));
  return result;
}

int TConnection::Close() {
  // No test of the state first: the link may end on its own between such a
  // test and the call. -2 says it has ended (state 0), which is all a
  // deactivation needs.
  const int result = IsKb4Mode() ? kb4_->Stop() : kb2_->Close();
  // Only -2 is turned into 0; every other failure reaches the caller as it is.
  return result == -2 ? 0 : result;
}

int TConnection::Disconnect() {
  // In KB4 modes the result of Stop is returned; it is -2 when no cycle is running.
  if (IsKb4Mode())
    return kb4_->Stop();
  const uint8_t state = kb2_->State();
  // In these states there is no device link to end, so the call succeeds without touching the KB2
  // object.
  if (state == csIdle || state == csServerOpened || state == csWaiting)
    return 0;
  // A server closes only its client link and keeps listening; a client closes the whole link.
  return GetServer() ? kb2_->ClientClose() : kb2_->Close();
}

// A null buffer or a size of zero or less returns 0 without calling the KB2 object.
int TConnection::Read(char *buffer, int size) {
  if (buffer == nullptr || size <= 0)
    return 0;
  return kb2_->Read(buffer, size);
}

void TConnection::Log(const QString &text) {
  if (OnLog)
    OnLog(text);
}

// --- KB2 events ----------------------------------------------------------------

void TConnection::KbConnecting(const qvxapi::TSdkSimpleEventArgs &) {
  // Reports the configured endpoint; OnChange lets the channel pick up the new state.
  Log(QStringLiteral("Connecting to device ") + Endpoint(GetIP(), GetPort()) +
      QStringLiteral("..."));
  if (OnChange)
    OnChange();
}

void TConnection::KbDevice(const qvxapi::TKbDowlDeviceEventArgs &e) {
  // Uses the address from the event, which in the server role is the client's endpoint rather than
  // the configured one.
  const QString endpoint = Endpoint(QString::fromStdString(e.Address), e.Port);
  if (GetServer())
    Log(QStringLiteral("Client device ") + endpoint + QStringLiteral(" connected"));
  else
    Log(QStringLiteral("Connection to the device ") + endpoint + QStringLiteral(" successful"));
  if (OnDeviceConnected)
    OnDeviceConnected();
}

void TConnection::KbDisconnect(const qvxapi::TKbDowlDisconnectEventArgs &e) {
  Log(QStringLiteral("Disconnect device ") + Endpoint(QString::fromStdString(e.Address), e.Port));
  // The success lines appear only for a link that was established and was in whole-buffer download
  // (3) or buffer delete (4).
  if (e.Connected) {
    if (e.State == csDownloadAll)
      Log(QStringLiteral("Successful all data download"));
    else if (e.State == csDeleteBuffer)
      Log(QStringLiteral("Successful buffer delete"));
  }
  if (OnDisconnected)
    OnDisconnected(TLinkEnd{e.State, e.Connected != 0});
}

void TConnection::KbServerClose(const qvxapi::TSdkSimpleEventArgs &) {
  Log(QStringLiteral("Close server listening on port ") + QString::number(uint32_t(LogPort())));
  if (OnChange)
    OnChange();
}

void TConnection::KbListen(const qvxapi::TSdkSimpleEventArgs &) {
  // Stored before logging so LogPort can report the port the system chose. For example, with port
  // 0 and a ListenPort of 50123, the line reads "Listening on port 50123 successfully".
  listenPort_ = kb2_->ListenPort();
  Log(QStringLiteral("Listening on port ") + QString::number(uint32_t(LogPort())) +
      QStringLiteral(" successfully"));
  if (OnChange)
    OnChange();
}

// Only logs; no notification follows.
void TConnection::KbAutoDetect(const qvxapi::TKbDowlAutoDetectEventArgs &e) {
  Log(QStringLiteral("Detected device configuration: ") +
      (e.RepBuf ? QStringLiteral("RepBuf mode") : QStringLiteral("RAW mode")) +
      QStringLiteral(", NVT: ") + OnOff(e.Nvt) + QStringLiteral(", TEA: ") + OnOff(e.Tea));
}

void TConnection::KbError(const qvxapi::TSdkErrorEventArgs &e) {
  const QString text = QString::fromStdString(e.Text);
  switch (e.Kind) {
  case ekConnectFailed:
    Log(QStringLiteral("Error: Connect to device ") + Endpoint(GetIP(), GetPort()) +
        QStringLiteral(" failed"));
    break;
  case ekListenFailed:
    // Reports the configured port, not LogPort.
    Log(QStringLiteral("Error: Listening on port ") + QString::number(uint32_t(GetPort())) +
        QStringLiteral(" failed"));
    break;
  case ekAuthFailed:
    Log(QStringLiteral("Error: Authorization failed"));
    break;
  case ekOutOfMemory:
    Log(QStringLiteral("Error: ") + text);
    break;
  default:
    // Kinds without their own text show the library code together with its text.
    Log(QStringLiteral("Error ") + QString::number(uint32_t(e.Code)) + QStringLiteral(": ") + text);
    break;
  }
  // The notification follows the log line and carries the same text.
  if (OnError)
    OnError(TLinkError{e.Kind, e.Code, text});
}

// Only the length is passed on; the channel fetches the bytes through Read.
void TConnection::KbReceive(const qvxapi::TKbDowlReceiveEventArgs &e) {
  if (OnReceive)
    OnReceive(uint32_t(e.Length));
}
