/*
 * Checks quiet_parse_args with no options, with a full set of options and with malformed input,
 * and checks that a parsed configuration starts a device and applies through quiet_apply.
 */
#include "sim/quiet/quiet_cli.h"

#include <gtest/gtest.h>

using quietsim::quiet_parse_args;
using quietsim::QuietCliConfig;

TEST(QuietCli, Defaults) {
  QuietCliConfig cfg;
  std::string error;
  // With no arguments the port is 9099, set by the parser itself rather than taken from the
  // Options default of 0.
  ASSERT_TRUE(quiet_parse_args({}, cfg, error));
  EXPECT_EQ(cfg.options.host, "127.0.0.1");
  EXPECT_EQ(cfg.options.port, 9099);
  EXPECT_FALSE(cfg.options.tea);
  EXPECT_TRUE(cfg.values.empty());
}

TEST(QuietCli, Options) {
  QuietCliConfig cfg;
  std::string error;
  // Port 0 asks the system for a port, hence the ASSERT_GT below; an empty --key and an
  // --answer-lines of 0 are both accepted.
  ASSERT_TRUE(quiet_parse_args({"--listen", "127.0.0.1:0", "--tea", "--key", "", "--set",
                                "&B=19200", "--set", "%K1=AB", "--mac", "m", "--close-after", "3",
                                "--split", "--babble", "100", "--answer-lines", "0"},
                               cfg, error))
      << error;
  EXPECT_EQ(cfg.options.port, 0);
  EXPECT_TRUE(cfg.options.tea);
  EXPECT_EQ(cfg.options.teaKey, "");
  ASSERT_EQ(cfg.values.size(), 2u);
  EXPECT_EQ(cfg.values[0], (std::pair<std::string, std::string>{"&B", "19200"}));
  EXPECT_EQ(cfg.values[1], (std::pair<std::string, std::string>{"%K1", "AB"}));
  EXPECT_EQ(cfg.options.closeAfterLines, 3);
  EXPECT_EQ(cfg.options.answerLines, 0);
  EXPECT_TRUE(cfg.options.splitReplies);
  EXPECT_EQ(cfg.options.babbleMs, 100);

  quietsim::QuietConfigDevice device(cfg.options);
  ASSERT_GT(device.port(), 0);
  quietsim::quiet_apply(cfg, device);
  EXPECT_EQ(device.value("&B"), "19200");
  EXPECT_EQ(device.mac(), "m");
}

TEST(QuietCli, Mistakes) {
  // Each case must fail with a message: a port with no host, a port above 65535, an unknown key,
  // --set without '=', a negative count, --babble with no value and an unknown option.
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"--listen", "9099"},
                                             {"--listen", "127.0.0.1:70000"},
                                             {"--set", "Q=1"},
                                             {"--set", "&B"},
                                             {"--close-after", "-1"},
                                             {"--babble"},
                                             {"--what"}}) {
    QuietCliConfig cfg;
    std::string error;
    EXPECT_FALSE(quiet_parse_args(args, cfg, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}
