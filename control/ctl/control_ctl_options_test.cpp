/*
 * Tests for ParseCtlArgs, the control tool's command-line parser. Each case builds an argument
 * vector, parses it and checks the TCtlParse result: its What (Run, Help or Error), then either
 * its Options or a substring of its ErrorText. The cases cover defaults, every option spelling and
 * position, command names, channel lists and ranges, the precedence of help, and the wording of
 * usage errors. CommandNeedsLogin and CtlUsage are checked along the way.
 */
#include "control/ctl/ctl_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ctl;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Takes the vector by value so that each test can pass a braced list of string literals directly.
TCtlParse Parse(std::vector<std::string> args) {
  return ParseCtlArgs(args);
}

TEST(CtlOptions, DefaultsAreThoseOfTheOperatorProgram) {
  const TCtlParse p = Parse({"list"});
  ASSERT_EQ(p.What, TCtlParse::Run);
  EXPECT_EQ(p.Options.Address, "127.0.0.1");
  EXPECT_EQ(p.Options.Port, 1234);
  EXPECT_EQ(p.Options.Command, TCtlCommand::List);
  EXPECT_FALSE(p.Options.Login);
  EXPECT_EQ(p.Options.Timeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(p.Options.Wait, std::chrono::milliseconds(30000));
}

TEST(CtlOptions, OptionsInEveryFormAndPlace) {
  // Options come before the command, after it and after its channel, in separate-value form ("-a
  // engine.local"), joined form ("--port=4321") and as bare flags; "--timeout 0.5" in seconds
  // becomes 500 ms.
  const TCtlParse q =
      Parse({"-a", "engine.local", "activate", "--port=4321", "2", "-l", "--tab", "--timeout",
             "0.5", "-w", "0", "--verbose", "--timestamps", "--password-file=-"});
  ASSERT_EQ(q.What, TCtlParse::Run) << q.ErrorText;
  const TCtlOptions &o = q.Options;
  EXPECT_EQ(o.Address, "engine.local");
  EXPECT_EQ(o.Port, 4321);
  EXPECT_EQ(o.Command, TCtlCommand::Activate);
  EXPECT_THAT(o.Channels.Indices, ElementsAre(2));
  EXPECT_TRUE(o.Login);
  EXPECT_TRUE(o.Tab);
  EXPECT_TRUE(o.Verbose);
  EXPECT_TRUE(o.Timestamps);
  EXPECT_EQ(o.Timeout, std::chrono::milliseconds(500));
  EXPECT_EQ(o.Wait, std::chrono::milliseconds(0));
  // The "-" is kept exactly as given; what it means is decided when the password is read, not
  // here.
  EXPECT_EQ(o.PasswordFile, "-");
}

TEST(CtlOptions, CommandsByName) {
  // Each command is given the arguments it needs to parse: show, activate, download and disconnect
  // need a channel, and deactivate also accepts "all".
  const std::vector<std::pair<std::vector<std::string>, TCtlCommand>> cases = {
      {{"list"}, TCtlCommand::List},
      {{"show", "0"}, TCtlCommand::Show},
      {{"counters"}, TCtlCommand::Counters},
      {{"activate", "0"}, TCtlCommand::Activate},
      {{"deactivate", "all"}, TCtlCommand::Deactivate},
      {{"download", "1"}, TCtlCommand::Download},
      {{"disconnect", "1"}, TCtlCommand::Disconnect},
      {{"save"}, TCtlCommand::Save},
      {{"log"}, TCtlCommand::Log},
  };
  for (const auto &[args, command] : cases) {
    const TCtlParse p = Parse(args);
    ASSERT_EQ(p.What, TCtlParse::Run) << args[0] << ": " << p.ErrorText;
    EXPECT_EQ(p.Options.Command, command) << args[0];
  }
  // Of the commands checked here, Save and Download require a login, while Show and Log do not.
  EXPECT_TRUE(CommandNeedsLogin(TCtlCommand::Save));
  EXPECT_TRUE(CommandNeedsLogin(TCtlCommand::Download));
  EXPECT_FALSE(CommandNeedsLogin(TCtlCommand::Show));
  EXPECT_FALSE(CommandNeedsLogin(TCtlCommand::Log));
}

TEST(CtlOptions, ChannelListsRangesAndAll) {
  // Traced: "3" gives 3; "0,2" adds 0 and 2; "1-4" adds only 1 and 4, because 2 and 3 are already
  // present; the final "2" is dropped. The result is 3, 0, 2, 1, 4.
  const TCtlParse p = Parse({"download", "3", "0,2", "1-4", "2"});
  ASSERT_EQ(p.What, TCtlParse::Run) << p.ErrorText;
  EXPECT_THAT(p.Options.Channels.Indices, ElementsAre(3, 0, 2, 1, 4)); // given order, no repeats
  EXPECT_FALSE(p.Options.Channels.All);

  const TCtlParse all = Parse({"deactivate", "all"});
  ASSERT_EQ(all.What, TCtlParse::Run);
  EXPECT_TRUE(all.Options.Channels.All);

  // After "--" a word that looks like an option is a channel argument.
  EXPECT_EQ(Parse({"activate", "--", "-1"}).What, TCtlParse::Error);
}

TEST(CtlOptions, HelpWinsOverEverythingElse) {
  EXPECT_EQ(Parse({"--help"}).What, TCtlParse::Help);
  // Help is reported even when an unknown option follows it, so an error met later does not win
  // over -h.
  EXPECT_EQ(Parse({"list", "-h", "--bogus"}).What, TCtlParse::Help);
  // The usage text names the password environment variable.
  EXPECT_THAT(CtlUsage(), HasSubstr("ORLIX_PASSWORD"));
}

TEST(CtlOptions, WrongUsageIsExplained) {
  // Each pair holds arguments and a substring the error must contain. Port 0 and 65536 both fail,
  // so only 1 to 65535 are accepted. A timeout must be positive and written without an exponent. A
  // wait of 90000 s is refused. Flags take no "=value". Commands taking no arguments name
  // themselves in the error.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"list", "--bogus"}, "unknown option '--bogus'"},
      {{"list", "-p"}, "port number"},
      {{"list", "-p", "0"}, "port number"},
      {{"list", "-p", "65536"}, "port number"},
      {{"list", "--port=12x"}, "port number"},
      {{"list", "-a", ""}, "host name"},
      {{"list", "-t", "0"}, "seconds"},
      {{"list", "-t", "-1"}, "seconds"},
      {{"list", "-t", "1e3"}, "seconds"},
      {{"list", "-w", "90000"}, "seconds"},
      {{"list", "--tab=1"}, "unknown option '--tab=1'"},
      {{"list", "2"}, "list takes no arguments"},
      {{"log", "all"}, "log takes no arguments"},
      {{"show"}, "exactly one channel"},
      {{"show", "1", "2"}, "exactly one channel"},
      {{"show", "1-2"}, "exactly one channel"},
      {{"show", "all"}, "exactly one channel"},
      {{"activate"}, "activate needs at least one channel"},
      {{"activate", "x"}, "not a channel number or range: 'x'"},
      {{"activate", "4-2"}, "not a channel number or range"},
      {{"activate", "1,"}, "not a channel number or range"},
      {{"activate", "-1"}, "not a channel number or range"},
      {{"activate", "0-99999999"}, "not a channel number or range"},
      {{"--password-file"}, "needs a file name"},
      {{"list", "-w0"}, "unknown option '-w0'"}, // short options take their value apart
  };
  // PrintToString names the failing argument vector, so one broken case does not hide which one it
  // was.
  for (const auto &[args, text] : cases) {
    const TCtlParse p = Parse(args);
    EXPECT_EQ(p.What, TCtlParse::Error) << testing::PrintToString(args);
    EXPECT_THAT(p.ErrorText, HasSubstr(text)) << testing::PrintToString(args);
  }
}

} // namespace
