/*
 * Simulates an NVT serial server on TCP. The constructor binds and listens, then one thread runs
 * loop(), which serves one connection at a time. With TEA on, the device sends a challenge token
 * and collects the PC's answer before anything reaches the parser. The parser then calls back into
 * Impl as its sink. Impl records data and commands, answers AYT with the banner, answers NOP, and
 * answers COM-PORT requests about line settings, outputs and inputs. sendLock guards fd and
 * serialises sends from any thread, while lock guards the recorded state that the public getters
 * copy out.
 */
#include "sim/nvt/nvt_device.h"

#include "devlib/core/socket.h"
#include "devlib/core/tea.h"
#include "devlib/nvt/nvt_parser.h"
#include "devlib/nvt/nvt_wire.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace nvtsim {

using namespace qvnvt_wire;

struct NvtDevice::Impl : qvnvt_parser_sink {
  explicit Impl(const Options &o) : opt(o), key(qv_tea_key_from_text(o.teaKey.c_str())) {}

  Options opt;
  qv_tea_key key;
  qv_run_flag run;
  std::thread thread;
  int listenFd = -1;
  int port = 0;

  // Closing takes this lock too, so a send from another thread never writes to a descriptor being
  // closed.
  std::mutex sendLock; // held while sending and while the connection is closed
  int fd = -1;         // the connection (written under sendLock)

  mutable std::mutex lock; // everything below
  std::vector<uint8_t> received;
  std::vector<std::vector<uint8_t>> commands;
  LineSettings line;
  uint8_t outputs = 0;
  uint16_t inputs = 0;
  int connections = 0;
  bool connected = false;
  bool authorised = false;
  int ayts = 0, nops = 0;

  // The thread's own.
  qvnvt_parser parser{true};
  uint8_t challenge[9]{};
  std::string answer;

  // Loops over partial sends. MSG_NOSIGNAL turns a write to a closed peer into an error instead of
  // SIGPIPE. Returns false with no connection or on any error.
  bool send(const std::vector<uint8_t> &bytes) {
    std::lock_guard l(sendLock);
    if (fd < 0)
      return false;
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      done += size_t(n);
    }
    return true;
  }

  // The wire carries the complement of the active inputs. For example, active 0x0001 becomes
  // 0xFFFE, sent as FE at width 8 and as FF FE otherwise.
  std::vector<uint8_t> inputsAnswer(uint8_t sub) {
    uint16_t v;
    {
      std::lock_guard l(lock);
      v = uint16_t(~inputs);
    }
    if (opt.inputWidth == 8)
      return comport(sub, {uint8_t(v)});
    return comport(sub, {uint8_t(v >> 8), uint8_t(v)});
  }

  // ---- parser sink (the device's thread)
  void nvt_data(const uint8_t *bytes, size_t n) override {
    {
      std::lock_guard l(lock);
      received.insert(received.end(), bytes, bytes + n);
    }
    // Echoed bytes are escaped like sendData's, so they read back as the same data.
    if (opt.echo) {
      std::vector<uint8_t> out;
      escape_append(out, bytes, n);
      send(out);
    }
  }

  void nvt_command(const uint8_t *seq, size_t n) override {
    {
      // Counting happens under lock, but replies are sent after releasing it, so a slow send never
      // blocks the getters.
      std::lock_guard l(lock);
      commands.emplace_back(seq, seq + n);
      if (n == 2 && seq[1] == AYT)
        ++ayts;
      if (n == 2 && seq[1] == NOP)
        ++nops;
    }
    if (n == 2 && seq[1] == AYT)
      send(std::vector<uint8_t>(opt.banner.begin(), opt.banner.end()));
    if (n == 2 && seq[1] == NOP && opt.answerNop)
      send({IAC, NOP});
  }

  void nvt_comport(uint8_t sub, const uint8_t *v, size_t n) override {
    // Every branch below reads v[0], so an empty value is ignored.
    if (!opt.answerComPort || n == 0)
      return;
    std::vector<uint8_t> reply;
    {
      std::lock_guard l(lock);
      switch (sub) {
      case SET_BAUD:
        // Big-endian 32-bit baud: 00 00 25 80 gives 9600. A zero value is a query that leaves the
        // rate unchanged, and the current rate is sent back either way.
        if (n >= 4) {
          const uint32_t b = (uint32_t(v[0]) << 24) | (v[1] << 16) | (v[2] << 8) | v[3];
          if (b != 0)
            line.baud = b;
          reply = comport_u32(ANSWER + SET_BAUD, line.baud);
        }
        break;
      case SET_DATASIZE:
      case SET_PARITY:
      case SET_STOPSIZE:
      case SET_CONTROL: {
        uint8_t *field = sub == SET_DATASIZE   ? &line.datasize
                         : sub == SET_PARITY   ? &line.parity
                         : sub == SET_STOPSIZE ? &line.stopsize
                                               : &line.control;
        // As with baud, a zero value only asks for the current setting.
        if (v[0] != 0)
          *field = v[0];
        reply = comport(uint8_t(ANSWER + sub), {*field});
        break;
      }
      case IO:
        // An IO_OUT_ON or IO_OUT_OFF code plus n sets or clears output bit n; for example,
        // IO_OUT_ON + 3 sets 0x08. Any other code except IO_READ_OUT gets no outputs reply.
        if (v[0] >= IO_OUT_ON && v[0] < IO_OUT_ON + 8)
          outputs = uint8_t(outputs | (1u << (v[0] - IO_OUT_ON)));
        else if (v[0] >= IO_OUT_OFF && v[0] < IO_OUT_OFF + 8)
          outputs = uint8_t(outputs & ~(1u << (v[0] - IO_OUT_OFF)));
        else if (v[0] != IO_READ_OUT)
          break; // a read of the inputs, answered below
        reply = comport(ANSWER_OUTPUTS, {outputs});
        break;
      case SET_OUTPUTS:
        outputs = v[0];
        reply = comport(ANSWER_OUTPUTS, {outputs});
        break;
      default:
        break;
      }
    }
    // Inputs are answered after the lock is released, because inputsAnswer takes the same
    // non-recursive mutex itself.
    if (sub == IO && (v[0] == IO_READ_IN8 || v[0] == IO_READ_IN16))
      reply = inputsAnswer(ANSWER_INPUTS);
    if (!reply.empty())
      send(reply);
  }

  // Banners coming from the PC are ignored.
  void nvt_banner(const char *, size_t) override {}

  // ---- connection
  void closeConnection() {
    {
      std::lock_guard l(sendLock);
      qv_socket_close(&fd);
    }
    std::lock_guard l(lock);
    connected = false;
    authorised = false;
  }

  // The parser and any partial TEA answer are reset, so nothing carries over from a previous
  // connection. The challenge is kept for checking the answer.
  void accepted(int c) {
    parser.reset();
    answer.clear();
    {
      std::lock_guard l(sendLock);
      fd = c;
    }
    {
      std::lock_guard l(lock);
      ++connections;
      connected = true;
      authorised = !opt.tea;
    }
    if (opt.tea) {
      char text[13];
      qv_tea_make_challenge(challenge, text);
      send(std::vector<uint8_t>(text, text + QV_TEA_TOKEN_LEN));
    }
  }

  // Until authorised, the first token-length bytes are the TEA answer, even when they arrive
  // across several reads. Bytes after it in the same read go straight to the parser.
  void incoming(const uint8_t *d, size_t n) {
    bool auth;
    {
      std::lock_guard l(lock);
      auth = authorised;
    }
    if (!auth) {
      const size_t take = std::min(n, size_t(QV_TEA_TOKEN_LEN) - answer.size());
      answer.append(reinterpret_cast<const char *>(d), take);
      d += take;
      n -= take;
      if (answer.size() < size_t(QV_TEA_TOKEN_LEN))
        return;
      char kept[13] = {};
      std::memcpy(kept, challenge, 8);
      // A rejected answer closes the connection without authorising it, and the remaining bytes
      // are dropped.
      if (qv_tea_answer(answer.c_str(), kept, &key, 1) != 0) {
        closeConnection();
        return;
      }
      {
        std::lock_guard l(lock);
        authorised = true;
      }
      // A device shows that it took the answer by talking: here, a NOP.
      send({IAC, NOP});
    }
    parser.feed(d, n, *this);
  }

  void loop() {
    while (run.active()) {
      int conn;
      {
        std::lock_guard l(sendLock);
        conn = fd;
      }
      // Polls the connection while there is one and the listening socket otherwise, so further PCs
      // wait in the backlog until the current connection ends.
      pollfd p{conn >= 0 ? conn : listenFd, POLLIN, 0};
      const int w = qv_select_rounds(run, &p, 1, 1);
      if (w == QV_WAIT_STOPPED)
        break;
      // Any other wait result loops again, rereading fd and the run flag.
      if (w != QV_WAIT_READY)
        continue;
      if (conn < 0) {
        const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
          accepted(c);
        continue;
      }
      uint8_t buf[4096];
      // MSG_DONTWAIT keeps a spurious wake-up from blocking. EAGAIN and EINTR just loop, while end
      // of stream or any other error closes the connection.
      const ssize_t n = ::recv(conn, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0)
        incoming(buf, size_t(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        closeConnection();
    }
    // Whatever is connected when the loop stops is closed here.
    closeConnection();
  }
};

NvtDevice::NvtDevice() : NvtDevice(Options{}) {}

// run is armed before the thread starts. A bad host closes the socket, so the bind fails and port
// stays 0. With port 0, getsockname reports the port the system picked.
NvtDevice::NvtDevice(const Options &options) : impl_(std::make_unique<Impl>(options)) {
  Impl &d = *impl_;
  d.run.arm();
  d.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(options.port));
  socklen_t len = sizeof addr;
  if (::inet_pton(AF_INET, options.host.c_str(), &addr.sin_addr) != 1)
    qv_socket_close(&d.listenFd);
  const int on = 1;
  if (d.listenFd >= 0)
    ::setsockopt(d.listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (d.listenFd < 0 || ::bind(d.listenFd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
      ::listen(d.listenFd, 8) != 0 ||
      ::getsockname(d.listenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    qv_socket_close(&d.listenFd);
    return;
  }
  d.port = ntohs(addr.sin_port);
  // The thread captures Impl by reference; impl_ keeps it at a fixed address until the destructor
  // has joined.
  d.thread = std::thread([&d] { d.loop(); });
}

// The thread is joined before the listening socket closes, so loop() never polls a closed
// descriptor.
NvtDevice::~NvtDevice() {
  impl_->run.stop();
  if (impl_->thread.joinable())
    impl_->thread.join();
  qv_socket_close(&impl_->listenFd);
}

int NvtDevice::port() const {
  return impl_->port;
}

std::vector<uint8_t> NvtDevice::received() const {
  std::lock_guard l(impl_->lock);
  return impl_->received;
}

std::vector<std::vector<uint8_t>> NvtDevice::commands() const {
  std::lock_guard l(impl_->lock);
  return impl_->commands;
}

LineSettings NvtDevice::line() const {
  std::lock_guard l(impl_->lock);
  return impl_->line;
}

uint8_t NvtDevice::outputs() const {
  std::lock_guard l(impl_->lock);
  return impl_->outputs;
}

int NvtDevice::connections() const {
  std::lock_guard l(impl_->lock);
  return impl_->connections;
}

bool NvtDevice::connected() const {
  std::lock_guard l(impl_->lock);
  return impl_->connected;
}

bool NvtDevice::authorised() const {
  std::lock_guard l(impl_->lock);
  // Reports authorised only while a connection is open.
  return impl_->connected && impl_->authorised;
}

int NvtDevice::aytCount() const {
  std::lock_guard l(impl_->lock);
  return impl_->ayts;
}

int NvtDevice::nopCount() const {
  std::lock_guard l(impl_->lock);
  return impl_->nops;
}

void NvtDevice::setInputs(uint16_t active) {
  std::lock_guard l(impl_->lock);
  impl_->inputs = active;
}

// Sent as an INPUT_CHANGE notice. Returns false without a connection, but the stored inputs are
// updated anyway.
bool NvtDevice::notifyInputs(uint16_t active) {
  setInputs(active);
  return impl_->send(impl_->inputsAnswer(INPUT_CHANGE));
}

bool NvtDevice::sendData(const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> out;
  escape_append(out, bytes.data(), bytes.size());
  return impl_->send(out);
}

bool NvtDevice::sendRaw(const std::vector<uint8_t> &bytes) {
  return impl_->send(bytes);
}

void NvtDevice::dropConnection() {
  std::lock_guard l(impl_->sendLock);
  if (impl_->fd >= 0)
    ::shutdown(impl_->fd, SHUT_RDWR); // the device's thread sees the end and closes
}

} // namespace nvtsim
