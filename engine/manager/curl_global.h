#pragma once
// libcurl's process-wide state (curl_global_init / curl_global_cleanup).
//
// The two calls must pair, must not run while any other thread uses libcurl,
// and are not thread-safe themselves. Every TCurlGlobal is one holder of the
// state: the first holder of the process initialises it (all features), the
// last one to go releases it. Several channel managers in one process (tests,
// a host that replaces its engine) therefore share one initialisation.
//
// Whoever starts libcurl work (the KB4 collectors) must be outlived by a
// holder; the channel manager's message window is that holder, and it lives
// until the last collector of its channels has ended.
//
// Any thread.
class TCurlGlobal {
public:
  TCurlGlobal();
  ~TCurlGlobal();
  TCurlGlobal(const TCurlGlobal &) = delete;
  TCurlGlobal &operator=(const TCurlGlobal &) = delete;

  // False when libcurl refused to initialise (FTP cycles then fail on their
  // own; nothing else depends on it).
  bool Ok() const;

  // Holders alive in the process.
  static int Holders();
};
