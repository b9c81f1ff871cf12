#pragma once
// TDeviceObject: one device the install wizard lists, and the plain rules the
// wizard applies to it: how a KB2 configuration or a KB4 status document
// decides the channel's download mode, and the add request a usable device
// becomes. The rules are free functions so they can be checked without a
// window; the readers live in the object so that a device and everything
// still reading it go away together.
//
// GUI thread only.
#include "control/protocol/control_records.h"
#include "devobj/nvt/io_nvt.h"
#include "devobj/tcps/tcps.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace gui {

// Mode codes of a device (not the channel's download mode).
enum TWizardMode : uint8_t {
  wmNone = 0,
  wmRepbufServer = 1,
  wmRepbufCs = 2,
  wmRawServer = 3,
  wmRawCs = 4,
  wmNvtServer = 5,
  wmNvtCs = 6,
  wmKb4FtpServer = 7,
  wmKb4Email = 8,
};

inline constexpr const char *kWizardDefaultUser = "user";
inline constexpr const char *kWizardDefaultPassword = "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6";

struct TDeviceObject {
  QString Name;
  QString Mac;
  QString Ip;
  int Port = 0;
  int WebPort = 80;
  // Where the configuration reader connects. The fixed port unless the user
  // typed another one with the address: a device reached through a port
  // forward must be read again through the same port.
  int ConfigPort = 99;
  uint8_t Mode = wmNone;
  QString ModeText;
  uint8_t FreqIndex = 0;
  QString FreqText;
  bool ConfigRead = false;
  bool Supported = false;
  qvxapi::TTcpsConfig Config;
  QString StatusText;
  QString Detail;
  bool Found = false;
  bool IsKb4 = false;
  QByteArray Reply; // KB4 status document, at most QVUDPS_KB4_REPLY_MAX bytes
  bool Done = false;
  bool Passive = true;
  bool AuthExpected = false;
  QString User = QString::fromLatin1(kWizardDefaultUser);
  QString Password = QString::fromLatin1(kWizardDefaultPassword);
  bool OldFirmware = false;
  bool ConnectError = false;

  // Owned readers; destroying one closes it without further events.
  std::unique_ptr<qvxapi::TTcps> Reader;     // KB2
  std::unique_ptr<qvxapi::TIoNvt> WebReader; // KB4
};

// "address:port" as the lists show it (the web port for a KB4).
QString DrawnAddress(const TDeviceObject &device);
int DrawnPort(const TDeviceObject &device);

// Mode, frequency, support, Detail and the status text from a KB2
// configuration; ConfigRead becomes true.
void EvaluateKb2(TDeviceObject &device, const qvxapi::TTcpsConfig &config);
// A KB2 device whose configuration could not be taken from its reader.
void MarkKb2Unreadable(TDeviceObject &device);
// The status text of a failed configuration read (error action of the reader).
QString Kb2ErrorText(uint8_t action);

// Evaluates device.Reply: false (status "Invalid device reply") when it is
// not a valid KB4 status document; otherwise the output settings decide the
// mode, the authorization defaults and the status text, and ConfigRead
// becomes true.
bool EvaluateKb4(TDeviceObject &device);

// Upload interval code -> schedule code (1..13) and text; 0 and "?" for a
// code that is not one of the device's intervals.
uint8_t FreqIndexOf(int32_t activeCallTimer);
QString FreqTextOf(int32_t activeCallTimer);

// The text typed into "Remote IP:": "host" or "host:port", both parts
// trimmed. The port is read as a number; `defaultPort` when none was given,
// 0 when the text after the colon is not a number (the reader refuses it).
struct TRemoteAddress {
  QString Host;
  int Port = 0;
};
TRemoteAddress ParseRemoteAddress(const QString &text, int defaultPort);

// What an add request takes besides the device.
struct TRequestOptions {
  QString DestDir;
  QString SrcDir;
  bool DontDownload = false;
};
// False, request untouched, unless the device's configuration was read and
// it is supported.
bool BuildDeviceRequest(const TDeviceObject &device, const TRequestOptions &options,
                        control::TAddChannelRequest &request);

// The channel download mode of a device mode code (-1 for none).
int ChannelModeOf(uint8_t mode);

// The configuration values a supported-or-not question shows.
QString Kb2SettingsText(const qvxapi::TTcpsConfig &config);

} // namespace gui
