/*
 * Lists the PC's IPv4 addresses, taking at most one per interface that is up and not loopback.
 */
#include "config/window/local_addresses.h"

#include <QNetworkInterface>

namespace config {

QStringList LocalIpv4Addresses() {
  QStringList result;
  for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
    const auto flags = nic.flags();
    if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
      continue;
    for (const QNetworkAddressEntry &entry : nic.addressEntries()) {
      const QHostAddress ip = entry.ip();
      if (ip.protocol() != QAbstractSocket::IPv4Protocol)
        continue;
      // A first IPv4 entry that fails this test still ends the scan, so later entries of that
      // interface are never listed.
      if (!entry.netmask().isNull() && ip != QHostAddress(QHostAddress::AnyIPv4))
        result << ip.toString();
      break; // the interface's first IPv4 address only
    }
  }
  return result;
}

} // namespace config
