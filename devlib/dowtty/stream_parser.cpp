/*
 * Adapts the shared telnet parser to the download link and reads banner text. The constructor
 * fixes the link's rules and starts with telnet framing and banner matching off; the session
 * switches them on when needed. Each feed wraps the caller's sink in a short-lived Reports object
 * that turns telnet reports into data, BUFFER-INFO and banner calls. qvdowtty_interpret_banner
 * picks the mode and MAC text out of a banner, using fixed-size fields that are always terminated.
 */
#include "devlib/dowtty/stream_parser.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// A subnegotiation counts as BUFFER-INFO only when its first two bytes are these.
constexpr uint8_t COM_PORT = 44, BUFFER_INFO = 160;
constexpr size_t kBannerPrefixLen = 7; // "<DUD51 " before the banner text's "H"

qv_telnet_rules DownloadRules() {
  qv_telnet_rules rules;
  // "<DUD51 " and at most QVDOWTTY_BANNER_MAX characters of text.
  rules.banner_max = kBannerPrefixLen + QVDOWTTY_BANNER_MAX;
  rules.command_ends_banner = true;
  rules.stray_iac_keeps_byte = true;
  rules.command_breaks_subnegotiation = false;
  rules.banner_needs_telnet = false;
  return rules;
}

// Passes on what the download link wants of the telnet parser's reports.
class Reports final : public qv_telnet_sink {
public:
  explicit Reports(qvdowtty_stream_parser::sink &out) : out_(out) {}
  void telnet_data(const uint8_t *bytes, size_t n) override { out_.data(bytes, n); }
  // Commands carry nothing the download link uses, so they are dropped.
  void telnet_command(const uint8_t *, size_t) override {}
  void telnet_subnegotiation(const uint8_t *content, size_t n) override {
    // Shorter subnegotiations, and those for other options or subcommands, are ignored. The 14
    // payload bytes start after the two matched bytes.
    if (n >= 2 + size_t(QVDOWTTY_INFO_PAYLOAD) && content[0] == COM_PORT &&
        content[1] == BUFFER_INFO)
      out_.buffer_info(content + 2);
  }
  void telnet_banner(const char *text, size_t n) override {
    // From the "H" on, without the closing ">".
    out_.banner(text + kBannerPrefixLen, n - kBannerPrefixLen - 1);
  }

private:
  qvdowtty_stream_parser::sink &out_;
};

} // namespace

qvdowtty_stream_parser::qvdowtty_stream_parser() : parser_(DownloadRules()) {
  parser_.set_telnet(false);
  parser_.set_banner_matching(false);
}

void qvdowtty_stream_parser::feed(const uint8_t *bytes, size_t n, sink &out) {
  Reports reports(out);
  parser_.feed(bytes, n, reports);
}

qvdowtty_banner_info qvdowtty_interpret_banner(const char *text, size_t len) {
  qvdowtty_banner_info info{};
  const std::string_view banner(text, len);

  const size_t star = banner.rfind('*');
  if (star != std::string_view::npos) {
    // Copies at most 15 characters; info starts zeroed, so the mode text stays terminated.
    const std::string_view mode = banner.substr(star + 1, sizeof info.mode - 1);
    std::memcpy(info.mode, mode.data(), mode.size());
  }

  const size_t hash = banner.rfind('#');
  if (hash != std::string_view::npos && hash > 0) {
    // Drops the character in front of the "#". For example, "H 12AB34 #7*RepBuf" gives "H 12AB34",
    // then the six characters "12AB34", written as the prefix plus "12:AB:34", and the mode
    // "RepBuf".
    const std::string_view before = banner.substr(0, hash - 1);
    const size_t space = before.rfind(' ');
    if (space != std::string_view::npos) {
      const std::string_view six = before.substr(space + 1, 6);
      std::string mac = QVDOWTTY_MAC_PREFIX;
      for (size_t i = 0; i < six.size(); ++i) {
        if (i > 0 && i % 2 == 0)
          mac += ':';
        mac += six[i];
      }
      // Truncated to 31 characters; the zeroed struct supplies the terminator.
      std::memcpy(info.mac, mac.data(), std::min(mac.size(), sizeof info.mac - 1));
    }
  }
  return info;
}
