#pragma once
// The two FTP transfers of a KB4 collector cycle, on libcurl's easy
// interface: fetch the data file, then delete it with a "DELE" command sent
// after a transfer on the server's root folder.
//
// The caller owns libcurl's global initialisation. One object is used by one
// thread at a time; each call runs one blocking transfer.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct Kb4FtpSettings {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
  std::string fileName; // path of the data file below the FTP root
  bool passive = true;
  // Active mode only: the local data port asked for, 1..65535; any other
  // value lets the system pick one.
  int activePort = 0;
};

// Outcome of a transfer: success, or the transfer library's error text.
struct Kb4FtpResult {
  bool ok = false;
  std::string error;
};

class Kb4FtpClient {
public:
  // Reports the number of bytes received so far, from the first report after
  // the control connection is up; returning false aborts the transfer.
  using Progress = std::function<bool(std::int64_t received)>;
  // Polled during every transfer; true aborts it.
  using Abort = std::function<bool()>;

  explicit Kb4FtpClient(Kb4FtpSettings settings, Abort abort = {});

  // Takes the bytes of the transfer as they arrive; false aborts it.
  using Sink = std::function<bool(const char *data, std::size_t size)>;

  // Hands the remote data file to sink as it arrives. A file longer than
  // `limit` bytes fails the transfer with the error "Data file is larger
  // than <limit> bytes" (the sink has then had at most `limit` bytes).
  Kb4FtpResult download(const Sink &sink, const Progress &progress, std::int64_t limit);
  // Appends the remote data file to content (no limit).
  Kb4FtpResult download(QByteArray &content, const Progress &progress);

  // Deletes the remote data file.
  Kb4FtpResult remove();

private:
  Kb4FtpSettings settings_;
  Abort abort_;
};
