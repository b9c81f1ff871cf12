// TControlClient: the window end of the control protocol. It holds one TCP
// connection to an engine's control server, sends requests and turns every
// received message into an event. Requests are fire-and-forget: an answer, if
// any, arrives later as an event; a request made while the connection is not
// up is dropped.
//
// Owns its socket. Created, used and destroyed on one thread, which must run
// a Qt event loop: every event handler runs there, one at a time, directly
// from the socket's notifications. A handler may call any operation of the
// client (Disconnect, Connect, requests) but must not destroy it; leave the
// event loop or destroy it later instead.
//
// The client never reconnects by itself. Its access state mirrors the last
// session state the server reported and survives a lost connection until the
// next greeting.
#pragma once

#include "control/protocol/control_custom.h"
#include "control/protocol/control_frame_reader.h"
#include "control/protocol/control_records.h"
#include "engine/base/channel_record.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class QTcpSocket;

namespace control {

// Event signatures. Records and texts are the handler's copies for the time of
// the call. Every text travels as UTF-8: log lines, data file paths and the
// texts inside records and the greeting (TRecordText).
using TOnClientLog = std::function<void(const QString &text)>;
using TOnHello = std::function<void(const TServerHello &hello)>;
using TOnDisconnected = std::function<void()>;
using TOnConnectError = std::function<void()>;
// The 2 reply bytes as one value: TAuthorizeResult in the low byte, the
// session state in the high byte.
using TOnAuthorize = std::function<void(uint16_t reply)>;
using TOnChannelRecord = std::function<void(int index, const TChannelRecord &record)>;
using TOnChannelRemoved = std::function<void(int index, int count)>;
using TOnListEntry = std::function<void(int index, const TChannelListEntry &entry)>;
using TOnStatus = std::function<void(int index, const TChannelStatus &status)>;
using TOnDataFilePath = std::function<void(int index, const QString &path)>;

class TControlClient : public TControlCustom<QTcpSocket> {
public:
  static constexpr const char *kDefaultAddress = "127.0.0.1";
  static constexpr int kDefaultPort = 1234;

  TControlClient();
  ~TControlClient() override;

  // Address and port used by the next Connect; the log lines name these, not
  // the peer's.
  QString Address() const { return address_; }
  void SetAddress(const QString &address) { address_ = address; }
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }

  // Starts an asynchronous connect. Calling it while the socket is open, or
  // with a port outside 1..65535, logs "Control Client: Connect exception"
  // and changes nothing.
  void Connect();

  // True from Connect until the socket is closed again (connecting,
  // connected or closing).
  bool IsActive() const;
  // True while the connection is up.
  bool IsConnected() const;

  // Closes an open socket. Returns true when it was not open (nothing
  // happens, no event); false when a close was started, and OnDisconnected
  // follows (possibly before this returns).
  bool Disconnect();
  // Closes the socket at once when it is open, then connects again.
  void Reconnect();

  // Logs in with the password (at most its first 16 bytes, UTF-8) as the
  // answer to the kept challenge. Without a valid challenge it logs
  // "Control Client: Autorization hash failed", sends nothing and returns
  // false; otherwise it sends ccAuthorize and returns true.
  bool Authorize(const QString &password);

  // Sends one request; returns false when it was not sent (not connected, or
  // too long for one message; the latter is logged).
  bool Request(int32_t code, int32_t param, std::span<const uint8_t> data = {});

  // The mirrored TSessionState of the server; 0 before any is known.
  uint8_t AccessState() const { return accessState_; }
  // Text of the last socket error, for a caller that wants to show why a
  // connect failed.
  QString LastErrorText() const { return lastError_; }

  TOnClientLog OnLog;
  TOnHello OnHello;
  TOnDisconnected OnDisconnected;
  TOnConnectError OnConnectError;
  TOnAuthorize OnAuthorize;
  TOnChannelRecord OnChannelAdded;
  TOnChannelRemoved OnChannelRemoved;
  TOnChannelRecord OnChannelChanged;
  TOnListEntry OnListEntry;
  TOnStatus OnStatus;
  TOnChannelRecord OnChannelReply;
  TOnChannelRecord OnChannelUpdated;
  TOnDataFilePath OnDataFilePath;

protected:
  int SendBuffer(std::span<const uint8_t> bytes, QTcpSocket *connection) override;
  bool HandleMessage(const TControlMessage &message, QTcpSocket *connection) override;
  void WaitBeforeRetry() override;

  // Socket notifications.
  virtual void SocketConnected();
  virtual void SocketError(int error);
  virtual void SocketConnecting();
  virtual void SocketDisconnected();
  void SocketReadyRead();

private:
  void Log(const QString &text);
  QString Endpoint() const;
  void HandleHello(std::span<const uint8_t> data);
  void CloseAfterFramingError();

  std::unique_ptr<QTcpSocket> socket_;
  QString address_ = kDefaultAddress;
  int port_ = kDefaultPort;
  TFrameReader reader_;
  uint8_t accessState_ = 0;
  std::string challenge_; // 12 characters of the last greeting; empty before one
  QString lastError_;
  // Changes whenever the connection is opened or closed, so that a read loop
  // notices that a handler closed or reopened the connection under it.
  uint64_t generation_ = 0;
};

} // namespace control
