/*
 * Turns what a device reports into the wizard's view of it and into an add-channel request.
 * EvaluateKb2 and EvaluateKb4 fill a TDeviceObject's mode, mode text, frequency, support flag and
 * status text from a KB2 configuration or a KB4 status reply. BuildDeviceRequest then refuses any
 * device not marked read and supported, and maps the rest to a TChannelRecord. The lookup tables
 * in the anonymous namespace are indexed or searched by device mode codes and upload interval
 * codes.
 */
#include "gui/wizard/wizard_device.h"

#include "devlib/udps/udps_xml.h"
#include "engine/channel/connection_settings.h"

#include <array>
#include <string>

namespace gui {
namespace {

// One upload interval: the device's interval code, the schedule code stored as the channel's
// DownloadFreq, and the text the lists show.
struct TFreq {
  int32_t Code;
  uint8_t Index;
  const char *Text;
};
constexpr std::array<TFreq, 10> kFreqs{{{qvxapi::TcpsUpload5Min, 3, "5m"},
                                        {qvxapi::TcpsUpload10Min, 4, "10m"},
                                        {qvxapi::TcpsUpload15Min, 5, "15m"},
                                        {qvxapi::TcpsUpload30Min, 6, "30m"},
                                        {qvxapi::TcpsUpload1Hour, 7, "1h"},
                                        {qvxapi::TcpsUpload2Hours, 8, "2h"},
                                        {qvxapi::TcpsUpload3Hours, 9, "3h"},
                                        {qvxapi::TcpsUpload6Hours, 11, "6h"},
                                        {qvxapi::TcpsUpload12Hours, 12, "12h"},
                                        {qvxapi::TcpsUpload24Hours, 13, "24h"}}};

// Below this a configuration lacks the upload interval: older firmware.
constexpr int32_t kOldFirmwareTimer = 19;

// Indexed directly by the TWizardMode code, so its order must follow the enum: wmNone gives "?"
// and wmKb4Email the last entry.
constexpr const char *kModeTexts[] = {
    "?",           "KB2-REPBUF-SERVER", "KB2-REPBUF-C/S", "KB2-RAW-SERVER",
    "KB2-RAW-C/S", "KB2-NVT-SERVER",    "KB2-NVT-C/S",    "KB4-FTP-SERVER",
    "KB4-EMAIL"};

// The C/S codes, where the device names the server address and port the channel is to listen on.
bool IsClientServer(uint8_t mode) {
  return mode == wmRepbufCs || mode == wmRawCs || mode == wmNvtCs;
}
// Both REPBUF codes and both NVT codes; the RAW pair is the only pair without NVT.
bool UsesNvt(uint8_t mode) {
  return mode == wmRepbufServer || mode == wmRepbufCs || mode == wmNvtServer || mode == wmNvtCs;
}

uint8_t Kb2Mode(const qvxapi::TTcpsConfig &c) {
  uint8_t server = wmNone;
  if (c.Nvt != 0 && c.FlashBuffer == 2)
    server = wmRepbufServer;
  else if (c.Nvt != 0 && c.FlashBuffer == 1)
    server = wmNvtServer;
  else if (c.Nvt == 0 && c.FlashBuffer == 1)
    server = wmRawServer;
  if (server == wmNone)
    return wmNone;
  // The C/S code follows its SERVER code.
  return c.ServerIp != "0.0.0.0" ? uint8_t(server + 1) : server;
}

} // namespace

// A KB4 is drawn with its web port, a KB2 with the port it was found on.
int DrawnPort(const TDeviceObject &d) {
  return d.IsKb4 ? d.WebPort : d.Port;
}

QString DrawnAddress(const TDeviceObject &d) {
  return d.Ip + QLatin1Char(':') + QString::number(DrawnPort(d));
}

// The first table entry with this code wins; 0 marks an unknown interval, which EvaluateKb2 treats
// as no schedule.
uint8_t FreqIndexOf(int32_t code) {
  for (const TFreq &f : kFreqs)
    if (f.Code == code)
      return f.Index;
  return 0;
}

QString FreqTextOf(int32_t code) {
  for (const TFreq &f : kFreqs)
    if (f.Code == code)
      return QString::fromLatin1(f.Text);
  return QStringLiteral("?");
}

void EvaluateKb2(TDeviceObject &d, const qvxapi::TTcpsConfig &c) {
  d.Config = c;
  d.Mode = Kb2Mode(c);
  // Kb2Mode only yields codes 0 to 6, all within kModeTexts.
  d.ModeText = QString::fromLatin1(kModeTexts[d.Mode]);
  d.FreqIndex = FreqIndexOf(c.ActiveCallTimer);
  d.FreqText = FreqTextOf(c.ActiveCallTimer);
  d.Supported = d.Mode != wmNone;
  // Without a known interval the channel cannot follow the device's own
  // schedule; only a device that waits for the PC can then be served.
  if (d.FreqIndex == 0 && IsClientServer(d.Mode))
    d.Supported = false;
  // The channel would listen on the port the device names: only a real one.
  if (IsClientServer(d.Mode) && (c.ServerPort < 1 || c.ServerPort > 65535))
    d.Supported = false;
  // Any other value in these four fields makes the device unsupported in every mode;
  // Kb2SettingsText shows them for that case.
  if (c.ProtocolRetry != 42 || c.TriggerPattern != 255 || c.TriggerMask != 255 ||
      c.TriggerLength != 0x20000)
    d.Supported = false;
  d.ConfigRead = true;
  d.Detail.clear();
  if (d.Supported) {
    if (IsClientServer(d.Mode))
      d.Detail = QStringLiteral(", IP=%1:%2, Freq=%3")
                     .arg(QString::fromStdString(c.ServerIp))
                     .arg(c.ServerPort)
                     .arg(d.FreqText);
    d.StatusText = QStringLiteral("Mode: ") + d.ModeText + d.Detail +
                   QStringLiteral(". Doubleclick for change...");
  } else if (c.ActiveCallTimer > kOldFirmwareTimer) {
    d.StatusText = QStringLiteral("Unsupported device mode. Doubleclick for details...");
  } else {
    d.StatusText = QStringLiteral("Device is not supported. Doubleclick for details...");
    d.OldFirmware = true;
  }
}

// Same status text and OldFirmware flag as EvaluateKb2's old-firmware branch; Mode, Supported and
// ConfigRead are not touched here.
void MarkKb2Unreadable(TDeviceObject &d) {
  d.StatusText = QStringLiteral("Device is not supported. Doubleclick for details...");
  d.OldFirmware = true;
}

// These are the action codes that AddressFailed in the devices step also maps to messages; any
// other code gives "Unknown error".
QString Kb2ErrorText(uint8_t action) {
  switch (action) {
  case 0:
    return QStringLiteral("Device configuration can not be read");
  case 2:
    return QStringLiteral("Connecting to device failed. Doublick for details...");
  case 3:
    return QStringLiteral("Reading device configuration failed");
  default:
    return QStringLiteral("Unknown error");
  }
}

// An invalid reply returns false before any field except StatusText changes. A valid one first
// resets the support fields, so a re-evaluation never keeps an old mode. Only the FTP server and
// e-mail outputs can become supported; the two TCP raw outputs get a mode text while Mode stays
// wmNone.
bool EvaluateKb4(TDeviceObject &d) {
  const QByteArray &r = d.Reply;
  if (!qvudps_kb4_status_valid(r.constData(), size_t(r.size()))) {
    d.StatusText = QStringLiteral("Invalid device reply");
    return false;
  }
  d.ConfigRead = true;
  d.AuthExpected = false;
  d.Detail.clear();
  d.Supported = false;
  d.Mode = wmNone;
  std::string mode;
  // Stays 0 unless the output reader sets it, and an FTP server with port 0 stays unsupported.
  int port = 0;
  qvudps_kb4_output(r.constData(), size_t(r.size()), &mode, &port);
  if (mode == "FTP_server") {
    d.Mode = wmKb4FtpServer;
    d.ModeText = QString::fromLatin1(kModeTexts[wmKb4FtpServer]);
    d.AuthExpected = true;
    d.User = QStringLiteral("Tundra");
    d.Password = QStringLiteral("Mistle");
    if (port > 0 && port <= 65535) { // a port the device names, checked
      d.Supported = true;
      d.Port = port;
    }
  } else if (mode == "Data_Email") {
    d.Mode = wmKb4Email;
    d.ModeText = QString::fromLatin1(kModeTexts[wmKb4Email]);
    d.AuthExpected = true;
    // The e-mail user is the device name; TWizardAuthForm shows it locked for this mode.
    d.User = d.Name;
    d.Password = QStringLiteral("blueorbit");
    d.Supported = true;
  } else if (mode == "TCP_RAW_server") {
    d.ModeText = QStringLiteral("KB4-TCP-RAW-SERVER");
  } else if (mode == "TCP_RAW_client") {
    d.ModeText = QStringLiteral("KB4-TCP-RAW-CLIENT");
  } else {
    d.ModeText = QStringLiteral("?");
  }
  d.StatusText =
      (d.Supported ? QStringLiteral("Mode: ") : QStringLiteral("Unsupported Mode: ")) + d.ModeText;
  return true;
}

TRemoteAddress ParseRemoteAddress(const QString &text, int defaultPort) {
  TRemoteAddress a;
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  if (colon < 0) {
    a.Host = text.trimmed();
    a.Port = defaultPort;
    return a;
  }
  a.Host = text.left(colon).trimmed();
  bool ok = false;
  a.Port = text.mid(colon + 1).trimmed().toInt(&ok);
  if (!ok)
    a.Port = 0;
  return a;
}

// REPBUF devices map to channel mode 1 and RAW and NVT devices to 0, whether SERVER or C/S. The
// KB4 modes have their own codes, and wmNone or any unknown code gives -1.
int ChannelModeOf(uint8_t mode) {
  switch (mode) {
  case wmRepbufServer:
  case wmRepbufCs:
    return 1;
  case wmRawServer:
  case wmRawCs:
  case wmNvtServer:
  case wmNvtCs:
    return 0;
  case wmKb4FtpServer:
    return 3;
  case wmKb4Email:
    return 4;
  default:
    return -1;
  }
}

// The request is built in a zeroed local copy and assigned only at the end. For a C/S device the
// record takes the configured server port, Server=1 and the device's frequency code; otherwise it
// takes the device port, Server=0 and schedule code 8.
bool BuildDeviceRequest(const TDeviceObject &d, const TRequestOptions &o,
                        control::TAddChannelRequest &request) {
  if (!d.ConfigRead || !d.Supported || ChannelModeOf(d.Mode) < 0)
    return false;
  auto q = control::ZeroImage<control::TAddChannelRequest>();
  q.Activate = 0;
  q.DownloadOnce = o.DontDownload ? 0 : 1;
  TChannelRecord &r = q.Record;
  r.Complete = 1;
  r.MAC.Set(d.Mac);
  r.Name.Set(d.IsKb4 ? d.Name : d.Ip + QLatin1Char('_') + QString::number(d.Port));
  r.IP.Set(d.Ip);
  const bool server = IsClientServer(d.Mode);
  r.Port = server ? d.Config.ServerPort : d.Port;
  r.Server = server ? 1 : 0;
  r.Nvt = UsesNvt(d.Mode) ? 1 : 0;
  r.LogEnable = r.AutoActive = r.FileDateEnable = r.ShareReadOnly = 1;
  r.Mode = uint8_t(ChannelModeOf(d.Mode));
  r.DownloadFreq = server ? d.FreqIndex : 8;
  r.FileDestDir.Set(o.DestDir);
  r.FileSrcDir.Set(o.SrcDir);
  r.FilePrefix.Set("$(CHANNEL_NAME)_");
  r.FileExt.Set("txt");
  r.FileDateFormat.Set("YYYYMMDD");
  r.Auth = 0;
  r.Pasive = d.Passive ? 1 : 0;
  // The FTP port is whatever a default-constructed TConnectionSettings holds.
  r.FtpPort = TConnectionSettings{}.FtpPort;
  r.FtpFile.Set("default.dat");
  r.User.Set(d.User);
  r.Pswd.Set(d.Password);
  request = q;
  return true;
}

// All nine configuration values in one text, with a line break before TriggerPattern.
QString Kb2SettingsText(const qvxapi::TTcpsConfig &c) {
  return QStringLiteral("FlashBuffer=%1, IP=%2:%3, Nvt=%4, ProtocolRetry=%5, "
                        "ActiveCallTimer=%6,\nTriggerPattern=%7, TriggerMask=%8, "
                        "TriggerLength=%9")
      .arg(c.FlashBuffer)
      .arg(QString::fromStdString(c.ServerIp))
      .arg(c.ServerPort)
      .arg(c.Nvt)
      .arg(c.ProtocolRetry)
      .arg(c.ActiveCallTimer)
      .arg(c.TriggerPattern)
      .arg(c.TriggerMask)
      .arg(c.TriggerLength);
}

} // namespace gui
