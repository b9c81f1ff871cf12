#pragma once
// TMainForm: the operator window of Orlix (window and engine in one process)
// and of Orlix_client (window for an engine elsewhere). It shows the channel
// list, the log and the counters of the current channel, and offers the
// channel commands. It never touches an engine directly: every command is a
// request of its TOrlixClient and every change of the list arrives as one of
// that client's events. The standalone program also owns its engine (an
// in-process TOrlixServer its client reaches over the loopback interface).
//
// Window thread only. Dialogs are modal and run their own loop, during which
// the client's events keep updating the list.
#include "control/protocol/control_records.h"
#include "gui/main/channel_list_delegate.h"
#include "gui/main/channel_list_model.h"
#include "gui/main/log_list_model.h"
#include "gui/main/menu_enabling.h"

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class TOrlixServer;
namespace Ui {
class TMainForm;
}
namespace control {
class TOrlixClient;
}

namespace gui {

class TListBoxH;
class TSettingsForm;

enum class TProgramKind { Standalone, Client };

struct TMainFormConfig {
  TProgramKind Kind = TProgramKind::Standalone;
  QString ConfigDir;  // the per-user folder (Orlix.ini, Orlix.log, Orlix_client.ini)
  QString ProgramDir; // the running program's folder
  QString SeedIni;    // installed example configuration, used when none is beside the program
  // Orlix_client: an address or port for this run, over its INI file.
  std::optional<QString> Address;
  std::optional<int> Port;
};

// The install wizard, run modally: the add requests of the devices it turns
// into channels, or nothing when it was cancelled.
using TWizardRunner = std::function<std::optional<std::vector<control::TAddChannelRequest>>(
    QWidget *parent, const QString &destDir, const QString &srcDir,
    const std::vector<TChannelObject> &channels)>;

class TMainForm : public QMainWindow {
  Q_OBJECT
public:
  explicit TMainForm(const TMainFormConfig &config, QWidget *parent = nullptr);
  ~TMainForm() override;

  // How "S&how Data File" opens a file; the desktop's default application.
  static std::function<void(const QString &path)> &FileOpener();
  static constexpr qint64 kMaxDataFileToShow = 4194304;

  void SetWizardRunner(TWizardRunner runner);

  // For the programs and tests.
  control::TOrlixClient &Client() const { return *client_; }
  TOrlixServer *Engine() const { return engine_.get(); }
  TChannelListModel &Channels() { return channels_; }
  TLogListModel &Log() { return log_; }
  QString StatusPanel(int i) const;
  QString EngineIniPath() const { return engineIni_; }
  QString ClientIniPath() const { return clientIni_; }
  QString DefaultDestDir() const { return defaultDestDir_; }
  QString DefaultSrcDir() const { return defaultSrcDir_; }
  TSettingsForm *SettingsForm() const { return settingsForm_; }
  QMenu *ChannelMenu() const { return channelMenu_; }
  QMenu *LogMenu() const { return logMenu_; }
  const TListBoxH &Header() const { return *header_; }
  TMenuEnabling CurrentEnabling() const;

  // The commands, as the menus and buttons run them.
  void RunWizard();
  void AddChannel();
  void RemoveChannel();
  void ActivateChannels();
  void DeactivateChannels();
  void DownloadNow();
  void DisconnectChannels();
  void SelectAll();
  void ShowDataFile();
  void Properties();
  void SaveSettings();
  void Login();
  void About();
  void Settings();

  // The default number of a new channel: one more than the lines, skipping
  // names "<UnknownN>" met in list order.
  int NextDefaultNumber() const;

protected:
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void SetUpChannelList();
  void SetUpMenus();
  void SetUpStatusBar();
  void ConnectButtons();
  void InstallClientHandlers();
  void StartStandalone();
  void StartClient();

  // Client events.
  void AppendLog(const QString &text);
  void HandleHello(const control::TServerHello &hello);
  void HandleListEntry(int index, const control::TChannelListEntry &entry);
  void HandleStatus(int index, const TChannelStatus &status);
  void HandleChannelReply(int index, const TChannelRecord &record);
  void HandleDataFilePath(int index, const QString &path);
  void HandleAuthorize(uint16_t reply);
  void HandleDisconnected();

  void LoadTimerFired();
  void LoginWithStoredPassword();
  void RefreshCaptionAndRights();
  void UpdateEnabling();
  void ShowCurrentInStatusBar();
  void RightClick(const QPoint &pos);
  bool OverDataFileName(const QPoint &pos) const;
  int CurrentLine() const;
  control::TChannelIndexList SelectedLines() const;
  void SendIndexList(int (control::TOrlixClient::*request)(const control::TChannelIndexList &));
  void ShowPropertiesDialog(int index, const TChannelRecord &record);
  void ShowSeveralProperties();
  void ApplyConnectionSettings();

  TMainFormConfig config_;
  std::unique_ptr<Ui::TMainForm> ui_;
  TChannelListModel channels_;
  TLogListModel log_;
  TChannelListDelegate delegate_;
  std::unique_ptr<TListBoxH> header_;
  QLabel *panels_[5] = {};
  QMenu *channelMenu_ = nullptr;
  QMenu *logMenu_ = nullptr;
  struct Actions {
    QAction *Wizard, *Add, *Remove, *Activate, *Deactivate, *DownloadNow, *Disconnect, *SelectAll,
        *ShowDataFile, *Properties, *ClearLog;
  } act_{};
  TSettingsForm *settingsForm_ = nullptr;
  QTimer loadTimer_;
  QString engineIni_, clientIni_;
  QString defaultDestDir_, defaultSrcDir_;
  QString designCaption_;
  bool closing_ = false;
  bool hitNothing_ = false;
  bool afterDoubleClick_ = false;
  TWizardRunner wizard_;
  // Declared last: destroyed first, the client before the engine.
  std::unique_ptr<TOrlixServer> engine_;
  std::unique_ptr<control::TOrlixClient> client_;
};

} // namespace gui
