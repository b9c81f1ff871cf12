#pragma once
// The PC's own IPv4 addresses a device on the network could connect to.
#include <QStringList>

namespace config {

// Per network interface that is up and not the loopback: its first IPv4
// address that has a netmask and is not 0.0.0.0. In interface order.
QStringList LocalIpv4Addresses();

} // namespace config
