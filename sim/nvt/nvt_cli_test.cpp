/*
 * Tests option parsing, including the refused forms, and that the device binds only to a usable
 * address.
 */
#include "sim/nvt/nvt_cli.h"

#include <gtest/gtest.h>

using nvtsim::NvtDevice;

TEST(NvtCli, ParsesTheOptions) {
  NvtDevice::Options o;
  std::string error;
  ASSERT_TRUE(nvtsim::nvt_parse_args({"--listen", "127.0.0.1:0", "--tea", "--echo", "--wide-inputs",
                                      "--silent-comport", "--banner", "<DUD51 Hx>"},
                                     o, error))
      << error;
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 0);
  EXPECT_TRUE(o.tea);
  EXPECT_TRUE(o.echo);
  EXPECT_EQ(o.inputWidth, 12);
  EXPECT_FALSE(o.answerComPort);
  EXPECT_EQ(o.banner, "<DUD51 Hx>");
}

TEST(NvtCli, RefusesBadOptions) {
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"--listen", "127.0.0.1"}, {"--listen", "h:70000"}, {"--key", "123"}, {"--what"}}) {
    NvtDevice::Options o;
    std::string error;
    EXPECT_FALSE(nvtsim::nvt_parse_args(args, o, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(NvtCli, DeviceListensWhereTold) {
  NvtDevice::Options o;
  o.host = "127.0.0.1";
  NvtDevice dev(o);
  EXPECT_GT(dev.port(), 0);
  // inet_pton cannot parse this host, so the device never listens and reports port 0.
  o.host = "not an address";
  NvtDevice bad(o);
  EXPECT_EQ(bad.port(), 0);
}
