// The command line of Orlix_srv: files, help, and the mistakes it refuses.
#include "service/host/service_options.h"

#include <gtest/gtest.h>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os) {
  *os << '"' << text.toStdString() << '"';
}

namespace {

// One command line that must be accepted and the options it must yield; Listen defaults to the
// any-address, so only the --listen rows give it.
struct Good {
  QStringList Args;
  QString Ini;
  QString Log;
  bool Help;
  QHostAddress Listen = QHostAddress(QHostAddress::Any);
};

// Both spellings are covered, "--opt VALUE" and "--opt=VALUE". A value that begins with "--" is
// still taken as a file name. Help does not stop parsing, so "-h --ini f.ini" yields Help and
// f.ini together.
TEST(ServiceOptions, Accepted) {
  const Good cases[] = {
      {{}, "", "", false},
      {{"--ini", "/a/b.ini"}, "/a/b.ini", "", false},
      {{"--log", "x.log"}, "", "x.log", false},
      {{"--ini=/c.ini", "--log=/d.log"}, "/c.ini", "/d.log", false},
      {{"--log", "--weird name.log", "--ini", "e.ini"}, "e.ini", "--weird name.log", false},
      {{"--help"}, "", "", true},
      {{"-h", "--ini", "f.ini"}, "f.ini", "", true},
      {{"--listen", "127.0.0.1"}, "", "", false, QHostAddress(QHostAddress::LocalHost)},
      {{"--listen=::1"}, "", "", false, QHostAddress(QHostAddress::LocalHostIPv6)},
  };
  for (const Good &c : cases) {
    QString error;
    const auto options = ParseServiceOptions(c.Args, error);
    ASSERT_TRUE(options.has_value())
        << c.Args.join(' ').toStdString() << ": " << error.toStdString();
    EXPECT_EQ(options->IniFile, c.Ini) << c.Args.join(' ').toStdString();
    EXPECT_EQ(options->LogFile, c.Log) << c.Args.join(' ').toStdString();
    EXPECT_EQ(options->Help, c.Help) << c.Args.join(' ').toStdString();
    EXPECT_EQ(options->ListenAddress, c.Listen) << c.Args.join(' ').toStdString();
  }
}

// One command line that must be refused, with the exact message expected in error.
struct Bad {
  QStringList Args;
  QString Error;
};

TEST(ServiceOptions, Refused) {
  const Bad cases[] = {
      {{"--ini"}, "--ini needs a file name"},
      {{"--log="}, "--log needs a file name"},
      {{"--ini", "a.ini", "--ini", "b.ini"}, "--ini is given twice"},
      {{"--install"}, "unknown argument: --install"},
      {{"Orlix.ini"}, "unknown argument: Orlix.ini"},
      {{"--initial"}, "unknown argument: --initial"},
      {{"--listen", "localhost"}, "--listen needs a numeric address: localhost"},
      {{"--listen", "300.1.1.1"}, "--listen needs a numeric address: 300.1.1.1"},
  };
  for (const Bad &c : cases) {
    QString error;
    EXPECT_FALSE(ParseServiceOptions(c.Args, error).has_value()) << c.Args.join(' ').toStdString();
    EXPECT_EQ(error, c.Error) << c.Args.join(' ').toStdString();
  }
}

// Each option must appear with its placeholder, and the text must end in a line break because the
// program prints it unchanged.
TEST(ServiceOptions, UsageNamesEveryOption) {
  const QString usage = ServiceUsage();
  for (const char *option : {"--ini FILE", "--log FILE", "--listen ADDRESS", "--help"})
    EXPECT_TRUE(usage.contains(QLatin1String(option))) << option;
  EXPECT_TRUE(usage.endsWith('\n'));
}

} // namespace
