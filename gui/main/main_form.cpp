/*
 * Builds the operator window, wires its channel list, log, status panels, menus and buttons, then
 * either starts an in-process engine and connects a client to it over loopback, or connects a
 * client to a configured endpoint. Commands go out through the client, and the handlers from
 * InstallClientHandlers feed its events back into the channel model, log and panels. After the
 * hello, the window asks for the channel list; a standalone engine with no channels instead gets a
 * 100 ms timer that starts it and logs in with its stored password. Whenever access or selection
 * changes, RefreshCaptionAndRights and UpdateEnabling recompute the caption, selection mode and
 * action states.
 */
#include "gui/main/main_form.h"

#include "control/client/orlix_client.h"
#include "control/facade/orlix_server.h"
#include "control/protocol/control_codes.h"
#include "engine/base/engine_codes.h"
#include "engine/base/ini_file.h"
#include "engine/base/password_store.h"
#include "gui/dialogs/dialog_support.h"
#include "gui/dialogs/list_box_h.h"
#include "gui/dialogs/product_info.h"
#include "gui/dialogs/settings_form.h"
#include "gui/main/program_files.h"
#include "gui/properties/server_nvt.h"
#include "ui_main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QUrl>

namespace gui {

// A function-local static returned by reference, so a caller can replace it and every window then
// uses the replacement; by default the path goes to the desktop as a local-file URL.
std::function<void(const QString &)> &TMainForm::FileOpener() {
  static std::function<void(const QString &)> opener = [](const QString &path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  };
  return opener;
}

TMainForm::TMainForm(const TMainFormConfig &config, QWidget *parent)
    : QMainWindow(parent), config_(config), ui_(std::make_unique<Ui::TMainForm>()) {
  InitGuiResources();
  ui_->setupUi(this);
  setWindowIcon(ProgramIcon());
  designCaption_ = QStringLiteral("Orlix 2.");
  SetBold(ui_->WizardBitBtn);
  SetUpChannelList();
  SetUpMenus();
  SetUpStatusBar();
  ConnectButtons();

  // Single-shot: HandleHello starts it only for a standalone engine that reported no channels.
  loadTimer_.setSingleShot(true);
  loadTimer_.setInterval(100);
  connect(&loadTimer_, &QTimer::timeout, this, &TMainForm::LoadTimerFired);

  client_ = std::make_unique<control::TOrlixClient>();
  // The handlers go in before StartStandalone or StartClient calls Connect, so the events of the
  // first exchange reach this window.
  InstallClientHandlers();
  if (config_.Kind == TProgramKind::Standalone)
    StartStandalone();
  else
    StartClient();
  // Sets the caption and button states from the client's access state before any reply has
  // arrived.
  RefreshCaptionAndRights();
}

TMainForm::~TMainForm() {
  // Nothing may reach this window while its client and engine go.
  if (engine_)
    engine_->OnLog = nullptr;
  client_.reset();
  engine_.reset();
}

void TMainForm::SetUpChannelList() {
  QTreeView *view = ui_->ChannelListBox;
  view->setModel(&channels_);
  view->setItemDelegate(&delegate_);
  header_ = std::make_unique<TListBoxH>(view, ChannelColumns());
  // Mouse presses go to the viewport, not the view, so the viewport needs its own filter; the
  // view's filter sees its key events.
  view->viewport()->installEventFilter(this);
  view->installEventFilter(this);
  // Every change of current row, selection or rows recomputes the action states, so the menu never
  // shows stale enabling.
  connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    ShowCurrentInStatusBar();
    UpdateEnabling();
  });
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TMainForm::UpdateEnabling);
  connect(&channels_, &QAbstractItemModel::rowsInserted, this, &TMainForm::UpdateEnabling);
  connect(&channels_, &QAbstractItemModel::rowsRemoved, this, &TMainForm::UpdateEnabling);
  connect(&channels_, &QAbstractItemModel::dataChanged, this, &TMainForm::UpdateEnabling);

  QListView *logView = ui_->LogListBox;
  logView->setModel(&log_);
  connect(logView, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
    logMenu_->popup(ui_->LogListBox->viewport()->mapToGlobal(pos));
  });
}

void TMainForm::SetUpMenus() {
  channelMenu_ = new QMenu(this);
  channelMenu_->setObjectName(QStringLiteral("SummaryPopupMenu"));
  // Returns the action so act_ can keep it for UpdateEnabling.
  auto add = [this](const QString &text, QKeySequence key, void (TMainForm::*command)()) {
    QAction *action = channelMenu_->addAction(text, this, command);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Short-cuts work while the channel list has the focus, as in the menu.
    ui_->ChannelListBox->addAction(action);
    return action;
  };
  act_.Wizard = add(QStringLiteral("Install &Wizard..."), QKeySequence(Qt::CTRL | Qt::Key_W),
                    &TMainForm::RunWizard);
  channelMenu_->addSeparator();
  act_.Add = add(QStringLiteral("&Add Channel (for experts)..."), QKeySequence(Qt::Key_Insert),
                 &TMainForm::AddChannel);
  act_.Remove = add(QStringLiteral("&Remove Channel"), QKeySequence(Qt::Key_Delete),
                    &TMainForm::RemoveChannel);
  channelMenu_->addSeparator();
  // An empty key sequence leaves these commands reachable only through the menu.
  act_.Activate = add(QStringLiteral("A&ctivate Channel"), {}, &TMainForm::ActivateChannels);
  act_.Deactivate = add(QStringLiteral("&Deactivate Channel"), {}, &TMainForm::DeactivateChannels);
  channelMenu_->addSeparator();
  act_.DownloadNow = add(QStringLiteral("Download &Now"), {}, &TMainForm::DownloadNow);
  act_.Disconnect = add(QStringLiteral("Di&sconnect"), {}, &TMainForm::DisconnectChannels);
  channelMenu_->addSeparator();
  act_.SelectAll =
      add(QStringLiteral("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A), &TMainForm::SelectAll);
  channelMenu_->addSeparator();
  act_.ShowDataFile = add(QStringLiteral("S&how Data File"), QKeySequence(Qt::CTRL | Qt::Key_F),
                          &TMainForm::ShowDataFile);
  act_.Properties = add(QStringLiteral("&Properties..."), QKeySequence(Qt::CTRL | Qt::Key_E),
                        &TMainForm::Properties);

  logMenu_ = new QMenu(this);
  logMenu_->setObjectName(QStringLiteral("LogPopupMenu"));
  // ClearLog is not in UpdateEnabling's set, so its state never changes.
  act_.ClearLog = logMenu_->addAction(QStringLiteral("&Clear"), this, [this] { log_.Clear(); });
}

void TMainForm::SetUpStatusBar() {
  static const char *const initial[] = {"Channel - of -: -", "Rx: -", "Last Rx: -", "Queue: -",
                                        "File: -"};
  // Widths scale with the font: at an average character width of 7 px, panel 0 is at least 252 px
  // and each other panel 140 px.
  const int unit = fontMetrics().averageCharWidth();
  for (int i = 0; i < 5; ++i) {
    panels_[i] = new QLabel(QString::fromLatin1(initial[i]), this);
    panels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panels_[i]->setMinimumWidth(unit * (i == 0 ? 36 : 20));
    // Only the last panel stretches, taking whatever width is left over.
    ui_->StatusBar->addWidget(panels_[i], i == 4 ? 1 : 0);
  }
}

void TMainForm::ConnectButtons() {
  connect(ui_->WizardBitBtn, &QPushButton::clicked, this, &TMainForm::RunWizard);
  connect(ui_->LoginButton, &QPushButton::clicked, this, &TMainForm::Login);
  connect(ui_->SettingsBitBtn, &QPushButton::clicked, this, &TMainForm::Settings);
  connect(ui_->SaveBitBtn, &QPushButton::clicked, this, &TMainForm::SaveSettings);
  connect(ui_->AboutBitBtn, &QPushButton::clicked, this, &TMainForm::About);
}

void TMainForm::InstallClientHandlers() {
  control::TOrlixClient &c = *client_;
  c.SetOnLog([this](const QString &text) { AppendLog(text); });
  c.SetOnHello([this](const control::TServerHello &hello) { HandleHello(hello); });
  c.SetOnListEntry([this](int index, const control::TChannelListEntry &entry) {
    HandleListEntry(index, entry);
  });
  // The added record is appended whatever index the event carries, so the list relies on additions
  // arriving in order at its end.
  c.SetOnChannelAdded([this](int, const TChannelRecord &record) { channels_.Append(record); });
  c.SetOnChannelRemoved([this](int index, int) { channels_.Remove(index); });
  c.SetOnChannelChanged(
      [this](int index, const TChannelRecord &record) { channels_.Refresh(index, record); });
  // Changed and updated records are treated alike: both replace the row at that index.
  c.SetOnChannelUpdated(
      [this](int index, const TChannelRecord &record) { channels_.Refresh(index, record); });
  c.SetOnStatus([this](int index, const TChannelStatus &status) { HandleStatus(index, status); });
  c.SetOnChannelReply(
      [this](int index, const TChannelRecord &record) { HandleChannelReply(index, record); });
  c.SetOnDataFilePath([this](int index, const QString &path) { HandleDataFilePath(index, path); });
  c.SetOnAuthorize([this](uint16_t reply) { HandleAuthorize(reply); });
  c.SetOnDisconnected([this] { HandleDisconnected(); });
}

void TMainForm::StartStandalone() {
  MakeConfigDir(config_.ConfigDir);
  engineIni_ = config_.ConfigDir + QStringLiteral("/Orlix.ini");
  // SeedFile gets the copy beside the program first, then the installed example, for an engine INI
  // in the per-user folder.
  SeedFile(engineIni_, {config_.ProgramDir + QStringLiteral("/Orlix.ini"), config_.SeedIni});
  engine_ = std::make_unique<TOrlixServer>(hkStandalone);
  engine_->OnLog = [this](const QString &text) { AppendLog(text); };
  engine_->SetIniFileName(engineIni_);
  engine_->SetLogFileName(config_.ConfigDir + QStringLiteral("/Orlix.log"));
  // Only this window talks to the engine: nobody else needs to reach it.
  engine_->SetListenAddress(QHostAddress::LocalHost);
  // The engine picks its own port; the client takes it even on failure, but connects only when
  // listening succeeded.
  const bool listening = engine_->ListenRandom();
  client_->SetPort(engine_->GetControlPort());
  // A standalone window's client needs no login and no endpoint settings, so both buttons go.
  ui_->LoginButton->hide();
  ui_->SettingsBitBtn->hide();
  if (listening)
    client_->Connect();
}

void TMainForm::StartClient() {
  MakeConfigDir(config_.ConfigDir);
  clientIni_ = config_.ConfigDir + QStringLiteral("/Orlix_client.ini");
  TClientEndpoint endpoint;
  // Values from the INI come first, and the address and port given for this run then override
  // them.
  if (QFileInfo::exists(clientIni_)) {
    AppendLog(QStringLiteral("Loading INI file: ") + clientIni_);
    endpoint = ReadClientIni(clientIni_);
  }
  if (config_.Address)
    endpoint.Address = *config_.Address;
  if (config_.Port)
    endpoint.Port = *config_.Port;
  client_->SetAddress(endpoint.Address);
  client_->SetPort(endpoint.Port);

  settingsForm_ = new TSettingsForm(this);
  if (endpoint.Address == QLatin1String("127.0.0.1"))
    settingsForm_->SetLocal(QString::number(endpoint.Port));
  else
    settingsForm_->SetRemote(endpoint.Address, QString::number(endpoint.Port));
  client_->Connect();
}

void TMainForm::SetWizardRunner(TWizardRunner runner) {
  wizard_ = std::move(runner);
  RefreshCaptionAndRights();
}

QString TMainForm::StatusPanel(int i) const {
  return i >= 0 && i < 5 ? panels_[i]->text() : QString();
}

void TMainForm::AppendLog(const QString &text) {
  log_.Append(text);
  // The new line becomes the current one, which keeps the end in view.
  const QModelIndex last = log_.index(log_.rowCount() - 1);
  ui_->LogListBox->setCurrentIndex(last);
  ui_->LogListBox->scrollTo(last);
}

void TMainForm::HandleHello(const control::TServerHello &hello) {
  // Only a hello with a valid challenge reaches here.
  const auto token = CheckToken(control::ChallengeOf(hello));
  // NVT stays off unless the challenge yields a token and its host kind is known.
  SetServerAllowsNvt(token && !IsUnknownHostKind((*token)[2]));
  // A remote client cannot read the engine's INI, so it takes both folders from the hello.
  if (config_.Kind == TProgramKind::Client) {
    defaultDestDir_ = hello.DestDir.GetQString();
    defaultSrcDir_ = hello.SrcDir.GetQString();
    client_->RequestChannelList();
    return;
  }
  // For standalone, the folders come from the GENERAL section of the engine INI, defaulting to the
  // Documents folder; an empty result, from a blank key or no Documents location, falls back to
  // the program folder.
  IniFile ini(engineIni_);
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  auto folder = [&](const char *key) {
    QString value = ini.ReadString(QStringLiteral("GENERAL"), QString::fromLatin1(key), documents);
    return value.isEmpty() ? config_.ProgramDir : value;
  };
  defaultDestDir_ = folder("DestDir");
  defaultSrcDir_ = folder("SrcDir");
  // With channels, the list is requested at once; with none, the engine starts after the timer's
  // 100 ms.
  if (hello.ChannelCount > 0)
    client_->RequestChannelList();
  else
    loadTimer_.start();
}

void TMainForm::LoadTimerFired() {
  loadTimer_.stop();
  // Ignores a firing for a client window or after the engine is gone.
  if (config_.Kind != TProgramKind::Standalone || !engine_)
    return;
  // The engine is started before the login so the authorization request finds it running.
  engine_->Start();
  LoginWithStoredPassword();
}

void TMainForm::LoginWithStoredPassword() {
  if (engine_)
    client_->Authorize(engine_->GetPasswordText());
}

void TMainForm::HandleListEntry(int index, const control::TChannelListEntry &entry) {
  // A negative index carries only a state, with no record to add.
  if (index >= 0) {
    // Entry 0 starts a fresh list, so a resent list replaces the rows instead of doubling them.
    if (index == 0)
      channels_.Clear();
    channels_.Append(entry.Record);
  }
  // A standalone window that finds itself read-only logs in again with the engine's own stored
  // password.
  if (entry.State == control::ssReadOnly && config_.Kind == TProgramKind::Standalone)
    LoginWithStoredPassword();
  RefreshCaptionAndRights();
}

void TMainForm::HandleStatus(int index, const TChannelStatus &status) {
  // Status for any line other than the current one is dropped; the model keeps only the current
  // line's counters up to date.
  if (index != CurrentLine())
    return;
  channels_.SetStatus(index, status);
  ShowCurrentInStatusBar();
  panels_[1]->setText(QStringLiteral("Rx: %1 bytes").arg(status.Rx));
  panels_[2]->setText(QStringLiteral("Last Rx: %1 bytes").arg(status.LastRx));
  panels_[3]->setText(QStringLiteral("Queue: %1 bytes").arg(status.Queue));
  panels_[4]->setText(QStringLiteral("File: %1 bytes").arg(status.FileSize));
}

void TMainForm::ShowCurrentInStatusBar() {
  const int line = CurrentLine();
  const TChannelObject *object = channels_.Object(line);
  // With row 5 of 12 current, the panel reads "Channel 6 of 12: " plus the channel's name.
  panels_[0]->setText(object ? QStringLiteral("Channel %1 of %2: %3")
                                   .arg(line + 1)
                                   .arg(channels_.Count())
                                   .arg(object->Name)
                             : QStringLiteral("Name: -"));
}

void TMainForm::HandleAuthorize(uint16_t reply) {
  // Only the low byte carries the result: a reply of 0x0301 gives 1 and shows "Auth error";
  // results other than 1 and 2 only refresh the caption.
  const uint8_t result = reply & 0xFF;
  if (result == 1 || result == 2) {
    // Shown after this event has returned, so the client is not held up.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
          QMessageBox::critical(this, QStringLiteral("Error"),
                                result == 1 ? QStringLiteral("Auth error")
                                            : QStringLiteral("Multi error"));
        },
        Qt::QueuedConnection);
  }
  RefreshCaptionAndRights();
}

void TMainForm::HandleDisconnected() {
  // Only a standalone close waits for the disconnect; then the queued call repeats the close that
  // closeEvent had ignored.
  if (closing_ && config_.Kind == TProgramKind::Standalone)
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TMainForm::RefreshCaptionAndRights() {
  const uint8_t access = client_->AccessState();
  QString caption = designCaption_ + CaptionVersion().mid(2);
  // Access values without a text, such as 0 or 3, leave the caption without a suffix.
  if (access == 1)
    caption += QStringLiteral(" - Init...");
  else if (access == 2)
    caption += QStringLiteral(" - Read only");
  else if (access == 4)
    caption += QStringLiteral(" - Admin access");
  setWindowTitle(caption);

  const bool admin = access == 4;
  QTreeView *view = ui_->ChannelListBox;
  // Admins may select several rows; anyone else is held to single selection.
  if (admin) {
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  } else if (view->selectionMode() != QAbstractItemView::SingleSelection) {
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    const QModelIndex current = view->currentIndex();
    view->clearSelection();
    if (current.isValid())
      view->selectionModel()->select(current,
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  ui_->LoginButton->setEnabled(!admin);
  ui_->SaveBitBtn->setEnabled(admin);
  // The wizard needs both admin access and a runner set through SetWizardRunner.
  ui_->WizardBitBtn->setEnabled(admin && wizard_);
  UpdateEnabling();
}

int TMainForm::CurrentLine() const {
  const QModelIndex current = ui_->ChannelListBox->currentIndex();
  return current.isValid() ? current.row() : -1;
}

control::TChannelIndexList TMainForm::SelectedLines() const {
  control::TChannelIndexList lines;
  for (const QModelIndex &index : ui_->ChannelListBox->selectionModel()->selectedRows())
    lines.push_back(index.row());
  // Rows are sorted ascending, whatever order the user selected them in.
  std::sort(lines.begin(), lines.end());
  return lines;
}

TMenuEnabling TMainForm::CurrentEnabling() const {
  TMenuInputs in;
  in.AccessState = client_->AccessState();
  in.SelectedCount = static_cast<int>(ui_->ChannelListBox->selectionModel()->selectedRows().size());
  in.HitNothing = hitNothing_;
  in.ListEmpty = channels_.Count() == 0;
  // Without a valid current row, Current is left unset and the computed enabling sees no channel.
  if (const TChannelObject *o = channels_.Object(CurrentLine()))
    in.Current = TMenuInputs::Channel{o->Active != 0, o->State, o->Server != 0};
  TMenuEnabling e = ComputeMenuEnabling(in);
  // ComputeMenuEnabling knows nothing of the runner, so the wizard is dropped here when none is
  // set.
  e.Wizard = e.Wizard && wizard_;
  return e;
}

void TMainForm::UpdateEnabling() {
  // The channel-list signals are connected before SetUpMenus creates the actions, so until then
  // there is nothing to enable.
  if (!act_.Wizard)
    return;
  const TMenuEnabling e = CurrentEnabling();
  act_.Wizard->setEnabled(e.Wizard);
  act_.Add->setEnabled(e.Add);
  act_.Remove->setEnabled(e.Remove);
  act_.Activate->setEnabled(e.Activate);
  act_.Deactivate->setEnabled(e.Deactivate);
  act_.DownloadNow->setEnabled(e.DownloadNow);
  act_.Disconnect->setEnabled(e.Disconnect);
  act_.SelectAll->setEnabled(e.SelectAll);
  act_.ShowDataFile->setEnabled(e.ShowDataFile);
  act_.Properties->setEnabled(e.Properties);
}

void TMainForm::closeEvent(QCloseEvent *event) {
  if (config_.Kind == TProgramKind::Standalone) {
    closing_ = true;
    // Closes only once the client is down; otherwise its disconnect event
    // closes the window again.
    if (!client_->Disconnect()) {
      event->ignore();
      return;
    }
  }
  // A client window closes at once, without waiting for its connection.
  event->accept();
}

} // namespace gui
