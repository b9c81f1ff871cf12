/*
 * Runs the shared telnet parser with the NVT link's rules and turns its reports into
 * qvnvt_parser_sink calls. NvtRules fixes the limits and banner handling. Reports forwards data,
 * commands and banners unchanged, and passes on only COM-PORT subnegotiations. feed wraps the
 * caller's sink in a fresh Reports for each chunk, so the sink may differ per call while all
 * parsing state stays in parser_.
 */
#include "devlib/nvt/nvt_parser.h"

#include "devlib/nvt/nvt_wire.h"

namespace {

qv_telnet_rules NvtRules() {
  qv_telnet_rules rules;
  rules.banner_max = qvnvt_wire::BANNER_MAX;
  rules.command_ends_banner = false;
  rules.stray_iac_keeps_byte = false;
  rules.command_breaks_subnegotiation = true;
  rules.sb_max = qvnvt_parser::SB_MAX;
  rules.banner_needs_telnet = true;
  return rules;
}

// Passes the telnet parser's reports on; COM-PORT subnegotiations decoded.
class Reports final : public qv_telnet_sink {
public:
  explicit Reports(qvnvt_parser_sink &out) : out_(out) {}
  void telnet_data(const uint8_t *bytes, size_t n) override { out_.nvt_data(bytes, n); }
  void telnet_command(const uint8_t *seq, size_t n) override { out_.nvt_command(seq, n); }
  void telnet_subnegotiation(const uint8_t *content, size_t n) override {
    // Needs the COM-PORT option byte and a sub-command byte; shorter or other subnegotiations are
    // not passed on.
    if (n >= 2 && content[0] == qvnvt_wire::COM_PORT)
      out_.nvt_comport(content[1], content + 2, n - 2);
  }
  void telnet_banner(const char *text, size_t n) override { out_.nvt_banner(text, n); }

private:
  qvnvt_parser_sink &out_;
};

} // namespace

qvnvt_parser::qvnvt_parser(bool telnet) : parser_(NvtRules()) {
  parser_.set_telnet(telnet);
}

void qvnvt_parser::feed(const uint8_t *data, size_t n, qvnvt_parser_sink &sink) {
  Reports reports(sink);
  parser_.feed(data, n, reports);
}
