#pragma once
// The download family's slot table and what its worker needs from it.
#include "devlib/core/family.h"
#include "devlib/dowtty/session.h"

using qvdowtty_family_t = qv_family<qvdowtty_session>;
qvdowtty_family_t &qvdowtty_family();

// The body of a handle's worker thread.
void qvdowtty_worker(int handle);

// The port a server-role handle listens on (0 until it listens).
void qvdowtty_local_port_store(int handle, int port);
int qvdowtty_local_port_load(int handle);
