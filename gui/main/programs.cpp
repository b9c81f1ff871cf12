/*
 * Starts the two operator programs. Each names the application, parses its command line, builds a
 * TMainFormConfig, and runs a main window with the install wizard until the event loop ends. The
 * standalone program refuses a second instance, while the client takes --address and --port for
 * one run.
 */
#include "gui/main/programs.h"

#include "gui/dialogs/product_info.h"
#include "gui/main/instance_locks.h"
#include "gui/main/main_form.h"
#include "gui/main/program_files.h"
#include "gui/wizard/wizard_form.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>

namespace gui {
namespace {

TMainFormConfig BaseConfig(TProgramKind kind) {
  TMainFormConfig config;
  config.Kind = kind;
  config.ConfigDir = DefaultConfigDir();
  config.ProgramDir = QCoreApplication::applicationDirPath();
  config.SeedIni = InstalledExampleIni();
  return config;
}

void NameApplication(const QString &name, const QString &displayName) {
  QApplication::setApplicationName(name);
  QApplication::setApplicationDisplayName(displayName);
  QApplication::setApplicationVersion(CaptionVersion());
  QApplication::setWindowIcon(ProgramIcon());
}

int RunWindow(QApplication &app, const TMainFormConfig &config) {
  TMainForm window(config);
  window.SetWizardRunner(InstallWizardRunner());
  // The window opens at least 760 x 500, or larger if its size hint asks for more.
  window.resize(window.sizeHint().expandedTo(QSize(760, 500)));
  window.show();
  return app.exec();
}

} // namespace

TWizardRunner InstallWizardRunner() {
  return [](QWidget *parent, const QString &destDir, const QString &srcDir,
            const std::vector<TChannelObject> &channels) {
    // The wizard receives the MAC of every existing channel, so it knows which addresses are
    // already in use.
    QStringList usedMacs;
    for (const TChannelObject &channel : channels)
      usedMacs << channel.MAC;
    return RunInstallWizard(parent, destDir, srcDir, usedMacs);
  };
}

int RunOrlix(int argc, char **argv) {
  QApplication app(argc, argv);
  NameApplication(QStringLiteral("Orlix"), QStringLiteral("Orlix"));
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Orlix: collects data from KB2 and KB4 data-buffer devices into files; the "
                     "operator window with its own engine.\nConfiguration and log: %1/Orlix.ini, "
                     "Orlix.log.")
          .arg(DefaultConfigDir()));
  parser.addHelpOption();
  parser.addVersionOption();
  // --help and --version are handled here and exit before the single-instance lock is tried.
  parser.process(app);

  TSingleInstance instance(QStringLiteral("orlix_standalone_mutex"));
  if (!instance.Acquired()) {
    std::fprintf(stderr, "Orlix is already running?\n");
    QMessageBox::information(nullptr, QStringLiteral("Orlix"),
                             QStringLiteral("Orlix is already running?"));
    return 1;
  }
  // This object lives until RunWindow returns, so the mark is held for the whole run of the
  // window.
  TInstallerMark installer(QStringLiteral("orlix_standalone_install_uninstall_mutex"));
  return RunWindow(app, BaseConfig(TProgramKind::Standalone));
}

int RunOrlixClient(int argc, char **argv) {
  QApplication app(argc, argv);
  NameApplication(QStringLiteral("Orlix_client"), QStringLiteral("Orlix Client"));
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral(
          "Orlix Client: the operator window for an Orlix engine (Orlix_srv or Orlix) on this "
          "or another machine.\nConnection settings: %1/Orlix_client.ini.")
          .arg(DefaultConfigDir()));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption address(
      QStringLiteral("address"), QStringLiteral("Engine address for this run (over the INI file)."),
      QStringLiteral("HOST"));
  const QCommandLineOption port(
      QStringLiteral("port"),
      QStringLiteral("Engine control port for this run (over the INI file)."), QStringLiteral("N"));
  parser.addOption(address);
  parser.addOption(port);
  parser.process(app);

  TMainFormConfig config = BaseConfig(TProgramKind::Client);
  if (parser.isSet(address))
    config.Address = parser.value(address);
  if (parser.isSet(port)) {
    bool ok = false;
    // "--port 70000" and "--port x" both end the program with code 2 before any window opens.
    const int value = parser.value(port).toInt(&ok);
    if (!ok || value < 1 || value > 65535) {
      std::fprintf(stderr, "Orlix_client: --port needs a number from 1 to 65535, not '%s'\n",
                   qPrintable(parser.value(port)));
      return 2;
    }
    config.Port = value;
  }
  TInstallerMark installer(QStringLiteral("orlix_client_install_uninstall_mutex"));
  return RunWindow(app, config);
}

} // namespace gui
