#include "control/server/socket_connection.h"

#include "control/server/control_server.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace control {

namespace {

// An IPv4 client of a dual-stack listener shows as ::ffff:a.b.c.d; the log
// lines name it in dotted form.
QString AddressText(const QHostAddress &address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

TSocketConnection::TSocketConnection(std::unique_ptr<QTcpSocket> socket, TControlServer &server)
    : socket_(std::move(socket)), server_(server),
      peerAddress_(AddressText(socket_->peerAddress())), peerPort_(socket_->peerPort()) {
  QTcpSocket *s = socket_.get();
  // Nothing may touch this object after handing over to the server: the
  // server may have destroyed it by then.
  readHook_ = QObject::connect(s, &QTcpSocket::readyRead, s, [this] {
    const QByteArray bytes = socket_->readAll();
    server_.ClientRead(
        this, {reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())});
  });
  closeHook_ = QObject::connect(s, &QTcpSocket::disconnected, s,
                                [this] { server_.ClientDisconnected(this); });
  writtenHook_ =
      QObject::connect(s, &QTcpSocket::bytesWritten, s, [this] { server_.ClientDrained(this); });
  errorHook_ = QObject::connect(s, &QTcpSocket::errorOccurred, s, [this] {
    // Swallowed; it ends the connection only when the socket has closed.
    if (socket_->state() == QAbstractSocket::UnconnectedState)
      server_.ClientDisconnected(this);
  });
}

TSocketConnection::~TSocketConnection() {
  QObject::disconnect(readHook_);
  QObject::disconnect(closeHook_);
  QObject::disconnect(errorHook_);
  QObject::disconnect(writtenHook_);
  QTcpSocket *socket = socket_.release();
  // Until the event loop deletes it, the application owns it, so a socket
  // still lingering when the application ends is not leaked.
  if (QCoreApplication *app = QCoreApplication::instance();
      app && app->thread() == socket->thread())
    socket->setParent(app);
  if (closing_ && socket->state() != QAbstractSocket::UnconnectedState) {
    // Still sending what was queued before Close.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(LingerTime, socket, [socket] {
      QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      socket->abort();
      socket->deleteLater();
    });
    return;
  }
  if (socket->state() != QAbstractSocket::UnconnectedState)
    socket->abort();
  socket->deleteLater();
}

bool TSocketConnection::IsOpen() const {
  return socket_->state() == QAbstractSocket::ConnectedState;
}

bool TSocketConnection::Write(std::span<const uint8_t> bytes) {
  if (!IsOpen() || socket_->bytesToWrite() + qint64(bytes.size()) > MaxPendingBytes)
    return false;
  return socket_->write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) ==
         qint64(bytes.size());
}

qint64 TSocketConnection::PendingBytes() const {
  return socket_->bytesToWrite();
}

void TSocketConnection::Close() {
  if (closing_)
    return;
  closing_ = true;
  QObject::disconnect(readHook_);
  // Reports the end (disconnected) at once when nothing is queued.
  socket_->disconnectFromHost();
}

} // namespace control
