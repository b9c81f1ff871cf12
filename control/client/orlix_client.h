// TOrlixClient: the remote engine facade of the operator windows. One
// operation per request a window can make, setters for the events, and the
// mirrored access state; underneath, one TControlClient connection to an
// engine's control server (loopback for the standalone program, a local or
// remote service for the operator program).
//
// Every request is fire-and-forget: its result tells nothing about what the
// engine did (the fixed values below); answers and changes arrive later as
// events. Requests made while the connection is down are dropped.
//
// Owns its TControlClient. Same thread rules as TControlClient: one thread
// with a Qt event loop, handlers run on it, no handler may destroy the facade.
#pragma once

#include "control/client/control_client.h"
#include "control/protocol/control_payloads.h"
#include "control/protocol/control_records.h"
#include "engine/base/channel_record.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace control {

class TOrlixClient {
public:
  TOrlixClient();
  virtual ~TOrlixClient();
  TOrlixClient(const TOrlixClient &) = delete;
  TOrlixClient &operator=(const TOrlixClient &) = delete;

  // Port and address for the next connect (defaults 1234 and "127.0.0.1").
  virtual int GetPort() const;
  virtual void SetPort(int port);
  virtual QString GetAddress() const;
  virtual void SetAddress(const QString &address);

  virtual void Connect();
  // true when the socket was not open (nothing happens); false when a close
  // was started, and OnDisconnected follows.
  virtual bool Disconnect();
  // Closes an open socket, then connects again. Always true.
  virtual bool Reconnect();

  // Requests. Index lists hold at most kMaxIndexListCount indices and
  // SetChannels at most kMaxSetChannelsCount; longer ones are not sent.
  virtual int AddChannel(const TAddChannelRequest &request);                            // 0
  virtual int RemoveChannel(int index);                                                 // 0
  virtual int ActivateChannels(const TChannelIndexList &list);                          // 0
  virtual int DeactivateChannels(const TChannelIndexList &list);                        // 0
  virtual int DownloadNow(const TChannelIndexList &list);                               // 0
  virtual int DisconnectChannels(const TChannelIndexList &list);                        // 0
  virtual bool RequestChannelList();                                                    // true
  virtual int GetChannel(int index);                                                    // 0
  virtual bool RequestStatus(int index);                                                // true
  virtual int SetChannel(int index, const TChannelRecord &record);                      // 0
  virtual int SetChannels(const TChannelIndexList &list, const TChannelRecord &record); // 0
  virtual bool SaveSettings();                                                          // true
  // Logs in with the password; the result arrives as OnAuthorize. Always 1.
  virtual int Authorize(const QString &password);
  // The reply is not handled; kept for completeness of the protocol. 0.
  virtual int CountActive();
  virtual int GetDataFilePath(int index); // 0

  // Events (see TControlClient for their arguments). An unset handler is
  // skipped.
  void SetOnLog(TOnClientLog handler) { onLog_ = std::move(handler); }
  void SetOnHello(TOnHello handler) { client_->OnHello = std::move(handler); }
  void SetOnDisconnected(TOnDisconnected handler) { client_->OnDisconnected = std::move(handler); }
  void SetOnConnectError(TOnConnectError handler) { client_->OnConnectError = std::move(handler); }
  void SetOnAuthorize(TOnAuthorize handler) { client_->OnAuthorize = std::move(handler); }
  void SetOnChannelAdded(TOnChannelRecord handler) { client_->OnChannelAdded = std::move(handler); }
  void SetOnChannelRemoved(TOnChannelRemoved handler) {
    client_->OnChannelRemoved = std::move(handler);
  }
  void SetOnChannelChanged(TOnChannelRecord handler) {
    client_->OnChannelChanged = std::move(handler);
  }
  void SetOnListEntry(TOnListEntry handler) { client_->OnListEntry = std::move(handler); }
  void SetOnStatus(TOnStatus handler) { client_->OnStatus = std::move(handler); }
  void SetOnChannelReply(TOnChannelRecord handler) { client_->OnChannelReply = std::move(handler); }
  void SetOnChannelUpdated(TOnChannelRecord handler) {
    client_->OnChannelUpdated = std::move(handler);
  }
  void SetOnDataFilePath(TOnDataFilePath handler) { client_->OnDataFilePath = std::move(handler); }

  // The server's session state as last reported (TSessionState); 0 before
  // any, and kept after a lost connection until the next greeting.
  uint8_t AccessState() const { return client_->AccessState(); }
  bool IsConnected() const { return client_->IsConnected(); }
  // Why the last connect failed, as the socket layer words it.
  QString LastErrorText() const { return client_->LastErrorText(); }

private:
  int SendList(int32_t code, const TChannelIndexList &list);

  std::unique_ptr<TControlClient> client_;
  TOnClientLog onLog_;
};

} // namespace control
