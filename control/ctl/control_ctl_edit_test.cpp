// The records that add and set send: a new channel's defaults, each mode's
// defaults and rules, what an active channel is sent, and which keys the
// engine's answer shows as not taken.
#include "control/ctl/ctl_edit.h"
#include "control/ctl/ctl_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace ctl;

namespace {

// Parses the KEY=VALUE words into a TChannelEdit and fails the test with the parser's error if any
// word is refused. A non-empty secret is then attached through SetSecret. This is how a valueless
// key such as "password" gets its value, as the email case further down shows.
TChannelEdit Edit(const std::vector<std::string> &words, const QString &secret = {}) {
  TChannelEdit edit;
  std::string error;
  EXPECT_TRUE(ParseAssignments(words, edit, error)) << error;
  QString reason;
  if (!secret.isEmpty()) {
    EXPECT_TRUE(edit.SetSecret(secret, reason)) << reason.toStdString();
  }
  return edit;
}

// Builds the record the add command would build for a new channel named "pbx" with index n. If
// BuildNewChannel refuses, the test fails but goes on with whatever it left in r.
TChannelRecord New(const std::vector<std::string> &words, int n = 3) {
  TChannelRecord r{};
  QString error;
  EXPECT_TRUE(BuildNewChannel("pbx", Edit(words), n, r, error)) << error.toStdString();
  return r;
}

// A new record is sent whole: Complete is 1 and every mark stays zero. A change made by
// BuildChannelChange is the opposite, with Complete at 0 and marks on the changed fields.
TEST(CtlEdit, NewChannelStartsFromTheAddWindowsDefaults) {
  const TChannelRecord r = New({"device=10.0.0.7:4001"});
  EXPECT_EQ(r.Complete, 1);
  EXPECT_EQ(r.Name.Get(), "pbx");
  EXPECT_EQ(r.IP.Get(), "10.0.0.7");
  EXPECT_EQ(r.Port, 4001);
  EXPECT_EQ(r.Mode, 2); // KB2 AUTO
  EXPECT_EQ(r.DownloadFreq, 1);
  EXPECT_EQ(r.Server, 0);
  EXPECT_EQ(r.Nvt, 0);
  EXPECT_EQ(r.Auth, 0);
  EXPECT_EQ(r.Pswd.Get(), "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6");
  EXPECT_EQ(r.User.Get(), "");
  EXPECT_EQ(r.LogEnable, 1);
  EXPECT_EQ(r.AutoActive, 1);
  EXPECT_EQ(r.FileDestDir.Get(), "$(DEST_DIR)/Quarvel/Orlix");
  EXPECT_EQ(r.FileSrcDir.Get(), "$(SRC_DIR)/Quarvel/Orlix/Src");
  EXPECT_EQ(r.FilePrefix.Get(), "$(CHANNEL_NAME)");
  EXPECT_EQ(r.FileExt.Get(), "txt");
  EXPECT_EQ(r.FileDateFormat.Get(), "YYYYMMDD");
  EXPECT_EQ(r.FileDateEnable, 1);
  EXPECT_EQ(r.FtpFile.Get(), "default.dat");
  EXPECT_EQ(r.FtpPort, 22);
  EXPECT_EQ(r.Pasive, 1);
  EXPECT_EQ(r.ShareReadOnly, 1);
  EXPECT_EQ(r.MAC.Get(), "00:00:00:00:00:00");
  EXPECT_EQ(r.NameMark + r.IPMark + r.PortMark + r.ModeMark, 0);

  // A listening channel needs no address and listens on n + 2000.
  const TChannelRecord server = New({"mode=raw", "server_role=yes"}, 3);
  // Here n is 3, so the listening port is 2000 + 3 = 2003. A device of "*:2100" names the port
  // outright instead.
  EXPECT_EQ(server.Server, 1);
  EXPECT_EQ(server.Port, 2003);
  EXPECT_EQ(server.IP.Get(), "<IP address3>");
  EXPECT_EQ(New({"mode=raw", "device=*:2100"}).Port, 2100);
}

// Choosing a mode fills its own defaults. FTP gets port 21, FTP and e-mail both turn
// authentication on, and repbuf turns telnet framing (Nvt) on.
TEST(CtlEdit, NewChannelTakesItsModesDefaults) {
  TChannelRecord ftp = New({"mode=ftp", "ip=10.0.0.8"});
  EXPECT_EQ(ftp.Port, 21);
  EXPECT_EQ(ftp.User.Get(), "Tundra");
  EXPECT_EQ(ftp.Pswd.Get(), "Mistle");
  EXPECT_EQ(ftp.Auth, 1);
  TChannelRecord mail = New({"mode=email"});
  EXPECT_EQ(mail.User.Get(), "Krelbox4");
  EXPECT_EQ(mail.Pswd.Get(), "blueorbit");
  EXPECT_EQ(mail.Auth, 1);
  // Given keys and the secret win over the mode's defaults.
  TChannelRecord r{};
  QString error;
  // The word "password" has no value here, so the secret passed to Edit supplies it.
  ASSERT_TRUE(BuildNewChannel("m", Edit({"mode=email", "user=kb4-east", "password"}, "s3cret"), 1,
                              r, error));
  EXPECT_EQ(r.User.Get(), "kb4-east");
  EXPECT_EQ(r.Pswd.Get(), "s3cret");
  EXPECT_EQ(New({"mode=repbuf", "device=10.0.0.1:23"}).Nvt, 1);
}

// The current channel is made raw (mode 0) and listening before it is changed to auto. Only named
// fields and fields the new mode forces get marks. Server is forced to 0 and marked. Nvt is left
// unmarked because it already has the value AUTO needs.
TEST(CtlEdit, ChangeOfAnIdleChannelCarriesWhatTheModeForces) {
  TChannelRecord current = New({"mode=raw", "device=*:2001"});
  current.Mode = 0;
  current.Server = 1;
  current.Nvt = 0;
  TChannelRecord out{};
  std::vector<const TChannelKey *> held;
  QString error;
  // held lists the keys that could not be sent. It stays empty because this channel is not active.
  ASSERT_TRUE(BuildChannelChange(current, Edit({"mode=auto", "name=east"}), out, held, error));
  EXPECT_EQ(out.Complete, 0);
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(out.Name.Get(), "east");
  EXPECT_EQ(out.NameMark, 1);
  EXPECT_EQ(out.ModeMark, 1);
  EXPECT_EQ(out.Server, 0); // AUTO only connects
  EXPECT_EQ(out.ServerMark, 1);
  EXPECT_EQ(out.NvtMark, 0); // already as AUTO wants it
  EXPECT_EQ(out.FileExtMark + out.PswdMark + out.PortMark, 0);

  // The telnet word comes before the mode, yet it is still judged against the new mode AUTO. So
  // the rules run only after every word is read.
  EXPECT_FALSE(BuildChannelChange(current, Edit({"telnet=yes", "mode=auto"}), out, held, error));
  EXPECT_EQ(error, "KB2 AUTO detects telnet framing by itself");
  // Mode 3 is a KB4 mode, so the KB2-only tea_key is refused and the error names password instead.
  current.Mode = 3;
  EXPECT_FALSE(BuildChannelChange(current, Edit({"tea_key"}, "0123ABCD:4567EF01:89ABCDEF:FEDCBA98"),
                                  out, held, error));
  EXPECT_EQ(error, "tea_key is for the KB2 modes; a KB4 channel takes password");
}

// On an active channel only the log_enable and auto_active switches are sent and marked. file_ext
// and mode stay unmarked and come back in held, file_ext first.
TEST(CtlEdit, ActiveChannelIsSentOnlyItsSwitches) {
  TChannelRecord current = New({"device=10.0.0.7:4001"});
  current.Active = 1;
  TChannelRecord out{};
  std::vector<const TChannelKey *> held;
  QString error;
  ASSERT_TRUE(BuildChannelChange(
      current, Edit({"file_ext=dat", "log_enable=no", "mode=raw", "auto_active=no"}), out, held,
      error));
  EXPECT_EQ(out.Complete, 0);
  EXPECT_EQ(out.LogEnable, 0);
  EXPECT_EQ(out.LogEnableMark, 1);
  EXPECT_EQ(out.AutoActive, 0);
  EXPECT_EQ(out.AutoActiveMark, 1);
  EXPECT_EQ(out.FileExtMark + out.ModeMark, 0);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_STREQ(held[0]->Name, "file_ext");
  EXPECT_STREQ(held[1]->Name, "mode");
}

// KeysNotTaken compares the edit with the engine's answer. At first the answer matches file_ext
// and device but keeps the default password, so only tea_key is missing. Once Pswd holds the key
// but the port reads 24 instead of the requested 23, device becomes the one key not taken.
TEST(CtlEdit, KeysNotTakenAreThoseTheAnswerDoesNotHold) {
  const TChannelEdit edit = Edit({"file_ext=dat", "device=10.0.0.9:23", "tea_key"},
                                 "0123ABCD:4567EF01:89ABCDEF:FEDCBA98");
  TChannelRecord after = New({"device=10.0.0.9:23", "file_ext=dat"});
  std::vector<const TChannelKey *> missing = KeysNotTaken(edit, after);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_STREQ(missing[0]->Name, "tea_key");
  after.Pswd.Set("0123ABCD:4567EF01:89ABCDEF:FEDCBA98");
  after.Port = 24;
  missing = KeysNotTaken(edit, after);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_STREQ(missing[0]->Name, "device");
}

// The add name "pbx 1" is a single argument and keeps its space. In set, "2-3" is a range, so the
// channels "0" and "2-3" give 0, 2 and 3. A valueless tea_key becomes the edit's secret key, and
// --secret-file records where its value comes from.
TEST(CtlEdit, CommandLinesOfAddAndSet) {
  TCtlParse p = ParseCtlArgs({"add", "pbx 1", "device=10.0.0.1:23", "schedule=15 Minutes"});
  ASSERT_EQ(p.What, TCtlParse::Run) << p.ErrorText;
  EXPECT_EQ(p.Options.Command, TCtlCommand::Add);
  EXPECT_EQ(p.Options.NewName, "pbx 1");
  EXPECT_EQ(p.Options.Edit.Assignments.size(), 2u);

  p = ParseCtlArgs({"set", "0", "2-3", "log_enable=no", "tea_key", "--secret-file", "k"});
  ASSERT_EQ(p.What, TCtlParse::Run) << p.ErrorText;
  EXPECT_EQ(p.Options.Channels.Indices, (std::vector<int>{0, 2, 3}));
  ASSERT_NE(p.Options.Edit.SecretKey(), nullptr);
  EXPECT_STREQ(p.Options.Edit.SecretKey()->Name, "tea_key");
  EXPECT_EQ(p.Options.SecretFile, "k");

  // Keys come after the channels.
  p = ParseCtlArgs({"set", "0", "name=x", "1"});
  EXPECT_EQ(p.What, TCtlParse::Error);
  EXPECT_EQ(p.ErrorText, "channel numbers go before the changes: set CHANNEL... KEY=VALUE...");

  // The check options are read as numbers. A bad option value still sets ForCheck when the command
  // is check, even though parsing failed, but not when the command is list.
  p = ParseCtlArgs({"check", "--max-age", "90", "--queue-critical", "5000"});
  ASSERT_EQ(p.What, TCtlParse::Run);
  EXPECT_EQ(p.Options.Check.MaxAgeSeconds, 90);
  EXPECT_EQ(p.Options.Check.QueueCritical, 5000u);
  p = ParseCtlArgs({"--queue-warning", "x", "check"});
  EXPECT_EQ(p.What, TCtlParse::Error);
  EXPECT_TRUE(p.ForCheck);
  EXPECT_FALSE(ParseCtlArgs({"--queue-warning", "x", "list"}).ForCheck);
}

} // namespace
