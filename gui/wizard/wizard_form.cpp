/*
 * Install wizard dialog that walks through welcome, device search, device information,
 * authorization and summary pages held in one page stack. A TUdps search and a TTcps address
 * reader report back through handlers set in the constructor. Status and error messages go through
 * Post to HandleMessage, which shows a wait box only while the matching work still runs. Three
 * list models, found_, info_ and auth_, share TDeviceObject pointers between the pages.
 * RunInstallWizard runs the form modally and, after acceptance, builds one add-channel request per
 * buildable device on the information page.
 */
#include "gui/wizard/wizard_form.h"

#include "devobj/tcps/tcps.h"
#include "devobj/udps/udps_object.h"
#include "gui/dialogs/dialog_support.h"
#include "gui/dialogs/list_box_h.h"
#include "gui/dialogs/wait_form.h"
#include "ui_wizard_form.h"

#include <QAction>
#include <QHeaderView>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this function at file scope.
static void InitWizardResource() {
  Q_INIT_RESOURCE(wizard);
}

namespace gui {
namespace {

// Indexed by page: the welcome page gets no suffix and each of the four pages after it gets its
// step.
constexpr const char *kSuffixes[] = {"", " (1 of 4)", " (2 of 4)", " (3 of 4)", " (4 of 4)"};

// The wizard's lines: 18 pixels high at the default font, the selection in
// the wizard's grey.
void StyleList(QTreeView *view) {
  view->setRootIsDecorated(false);
  view->setUniformRowHeights(true);
  view->setAllColumnsShowFocus(true);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QPalette p = view->palette();
  p.setColor(QPalette::Highlight, kWizardGrey);
  view->setPalette(p);
  // The row height is the larger of 18 and the font height plus 2, so a 20-pixel font gives 22.
  view->setStyleSheet(QStringLiteral("QTreeView::item { min-height: %1px; }")
                          .arg(qMax(18, view->fontMetrics().height() + 2)));
}

// The information and authorization lists: the status starts 110 pixels in.
void StyleStatusList(QTreeView *view) {
  StyleList(view);
  view->setHeaderHidden(true);
  view->header()->setStretchLastSection(true);
  // Scaled against a 13-pixel font and never below 1: a 26-pixel font gives a 220-pixel address
  // column, while smaller fonts keep 110.
  const double scale = view->fontMetrics().height() / 13.0;
  view->header()->resizeSection(TStatusListModel::colAddress,
                                static_cast<int>(110 * (scale > 1.0 ? scale : 1.0)));
}

} // namespace

TWizardForm::TWizardForm(QWidget *owner, const QString &destDir, const QString &srcDir,
                         const QStringList &usedMacs, TWizardSettings settings)
    : QDialog(owner), ui_(std::make_unique<Ui::WizardForm>()), destDir_(destDir), srcDir_(srcDir),
      usedMacs_(usedMacs), settings_(std::move(settings)), httpTimer_(new QTimer(this)) {
  InitGuiResources();
  InitWizardResource();
  ui_->setupUi(this);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  // Kept so ShowPage can append each page's suffix to the plain title instead of to a previous
  // suffix.
  caption_ = windowTitle();

  // The welcome picture at its own size, centred; never tiled.
  const QPixmap picture(QStringLiteral(":/orlix/wizard/welcome.jpg"));
  ui_->WelcomePicture->setPixmap(picture);
  ui_->WelcomePicture->setMinimumSize(picture.size());
  ui_->WelcomePicture->setAlignment(Qt::AlignCenter);

  // Lists do not take their label's text as their name.
  ui_->UdpsListBox->setAccessibleName(QStringLiteral("Devices"));
  ui_->TcpsListBox->setAccessibleName(QStringLiteral("Device information"));
  ui_->UdpsListBox->setModel(&found_);
  StyleList(ui_->UdpsListBox);
  header_ = std::make_unique<TListBoxH>(ui_->UdpsListBox, std::vector<TListBoxColumn>{
                                                              {QString(), 15},
                                                              {QStringLiteral("Device Name"), 105},
                                                              {QStringLiteral("Device MAC"), 105},
                                                              {QStringLiteral("Device IP"), 105},
                                                              {QStringLiteral("Type"), 30},
                                                              {QStringLiteral("Info"), 0},
                                                          });
  // Room for the widest texts the lists show, whatever the font.
  const QFontMetrics metrics = ui_->UdpsListBox->fontMetrics();
  QHeaderView *columns = ui_->UdpsListBox->header();
  // Widens a column to fit its sample text plus 12 pixels, but never narrows it below its set
  // width.
  const auto fit = [&](int column, const char *sample) {
    columns->resizeSection(column, qMax(columns->sectionSize(column),
                                        metrics.horizontalAdvance(QLatin1String(sample)) + 12));
  };
  fit(TFoundListModel::colMac, "DD:DD:DD:DD:DD:DD");
  fit(TFoundListModel::colAddress, "255.255.255.255:65535");
  fit(TFoundListModel::colType, "KB4");
  // The device list's minimum width is the sum of every column before Info plus room for the
  // longest info text.
  int width = metrics.horizontalAdvance(QStringLiteral("Device is already in use")) + 24;
  for (int c = 0; c < TFoundListModel::colInfo; ++c)
    width += columns->sectionSize(c);
  ui_->UdpsListBox->setMinimumWidth(width);
  // The information list is sized for its longest line: a C/S device with full address and
  // frequency.
  ui_->TcpsListBox->setMinimumWidth(
      metrics.horizontalAdvance(
          QStringLiteral("255.255.255.255:65535  Mode: KB2-REPBUF-C/S, IP=255.255.255.255:65535, "
                         "Freq=24h. Doubleclick for change...")) +
      24);
  ui_->TcpsListBox->setModel(&info_);
  StyleStatusList(ui_->TcpsListBox);
  ui_->AuthListBox->setModel(&auth_);
  StyleStatusList(ui_->AuthListBox);

  auto *checkAll = new QAction(QStringLiteral("Check &All"), ui_->UdpsListBox);
  checkAll->setObjectName(QStringLiteral("CheckAllAction"));
  checkAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  // As widget shortcuts, Ctrl+A and Ctrl+U act only while the device list has focus; the same
  // actions form its context menu.
  checkAll->setShortcutContext(Qt::WidgetShortcut);
  auto *uncheckAll = new QAction(QStringLiteral("&Uncheck All"), ui_->UdpsListBox);
  uncheckAll->setObjectName(QStringLiteral("UncheckAllAction"));
  uncheckAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
  uncheckAll->setShortcutContext(Qt::WidgetShortcut);
  ui_->UdpsListBox->addAction(checkAll);
  ui_->UdpsListBox->addAction(uncheckAll);
  ui_->UdpsListBox->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(checkAll, &QAction::triggered, this, [this] { found_.CheckAll(true); });
  connect(uncheckAll, &QAction::triggered, this, [this] { found_.CheckAll(false); });
  // Checking or unchecking any row re-evaluates whether Next can be used.
  connect(&found_, &TFoundListModel::CheckedChanged, this, &TWizardForm::UpdateDevicesNext);

  // The default folders hold macros, which are expanded only for the summary.
  ui_->SrcDirEdit->setText(QStringLiteral("$(SRC_DIR)/Quarvel/Orlix/Src"));
  ui_->DestDirEdit->setText(QStringLiteral("$(DEST_DIR)/Quarvel/Orlix"));
  ui_->UdpsNextButton->setEnabled(false);
  ui_->TcpsNextButton->setEnabled(false);

  // The interval comes from the settings; HttpTimeout runs each time it elapses while the timer is
  // active.
  httpTimer_->setInterval(settings_.HttpTimeoutMs);
  connect(httpTimer_, &QTimer::timeout, this, &TWizardForm::HttpTimeout);

  using namespace qvxapi;
  udps_ = std::make_unique<TUdps>(this);
  // Search events reach the form only through these handlers, and an error ends the search the
  // same way as a failure.
  udps_->SetOnSearch(
      MakeHandler<TSdkSimpleEventArgs>([this](const TSdkSimpleEventArgs &) { SearchStarted(); }));
  udps_->SetOnSearchDone(
      MakeHandler<TSdkSimpleEventArgs>([this](const TSdkSimpleEventArgs &) { SearchDone(); }));
  udps_->SetOnError(
      MakeHandler<TSdkErrorEventArgs>([this](const TSdkErrorEventArgs &) { SearchFailed(); }));

  addressReader_ = std::make_unique<TTcps>(this);
  // The address read starts only once the connection is open; the start and connect events just
  // post wait messages.
  addressReader_->SetOnOpen(MakeHandler<TSdkSimpleEventArgs>(
      [this](const TSdkSimpleEventArgs &) { addressReader_->Read(); }));
  addressReader_->SetOnStart(MakeHandler<TSdkSimpleEventArgs>(
      [this](const TSdkSimpleEventArgs &) { Post(wmConnecting); }));
  addressReader_->SetOnReadConnect(MakeHandler<TSdkSimpleEventArgs>(
      [this](const TSdkSimpleEventArgs &) { Post(wmReadingDevice); }));
  addressReader_->SetOnRead(
      MakeHandler<TSdkSimpleEventArgs>([this](const TSdkSimpleEventArgs &) { AddressRead(); }));
  // The error's Kind is the action code that AddressFailed maps to a message.
  addressReader_->SetOnError(MakeHandler<TSdkErrorEventArgs>(
      [this](const TSdkErrorEventArgs &e) { AddressFailed(e.Kind); }));

  // Leaving the welcome page starts a search at once.
  connect(ui_->WelcomeNextButton, &QPushButton::clicked, this, [this] {
    ShowPage(wpDevices);
    Search();
  });
  connect(ui_->WelcomeCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui_->SearchButton, &QPushButton::clicked, this, &TWizardForm::Search);
  connect(ui_->AddDeviceButton, &QPushButton::clicked, this, &TWizardForm::AddDevice);
  connect(ui_->RemoteEdit, &QLineEdit::returnPressed, this, &TWizardForm::AddDevice);
  connect(ui_->UdpsNextButton, &QPushButton::clicked, this, &TWizardForm::DevicesNext);
  connect(ui_->UpdateButton, &QPushButton::clicked, this, &TWizardForm::UpdateInformation);
  connect(ui_->TcpsListBox, &QAbstractItemView::activated, this,
          &TWizardForm::InformationActivated);
  connect(ui_->TcpsPreviousButton, &QPushButton::clicked, this, [this] { ShowPage(wpDevices); });
  connect(ui_->TcpsNextButton, &QPushButton::clicked, this, &TWizardForm::InformationNext);
  connect(ui_->AuthListBox, &QAbstractItemView::activated, this, &TWizardForm::AuthActivated);
  connect(ui_->SrcDirButton, &QPushButton::clicked, this, [this] { BrowseFolder(false); });
  connect(ui_->DestDirButton, &QPushButton::clicked, this, [this] { BrowseFolder(true); });
  connect(ui_->AuthPreviousButton, &QPushButton::clicked, this,
          [this] { ShowPage(wpInformation); });
  connect(ui_->AuthNextButton, &QPushButton::clicked, this, &TWizardForm::AuthNext);
  connect(ui_->SummaryPreviousButton, &QPushButton::clicked, this,
          [this] { ShowPage(wpAuthorization); });
  connect(ui_->FinishButton, &QPushButton::clicked, this, &QDialog::accept);

  ShowPage(wpWelcome);
}

// HideWait runs first so that no wait box outlives the form; the address reader and the search
// object are released explicitly, after the device lists, rather than left to member destruction.
TWizardForm::~TWizardForm() {
  HideWait();
  httpTimer_->stop();
  // Devices first: their readers close without events while the form that
  // their handlers point to is still whole.
  auth_.Clear();
  info_.Clear();
  found_.Clear();
  addressReader_.reset();
  udps_.reset();
}

// Every way the dialog can end passes through here, so a wait box still showing is closed with it.
void TWizardForm::done(int result) {
  HideWait();
  QDialog::done(result);
}

int TWizardForm::Page() const {
  return ui_->PageControl->currentIndex();
}

// The page value indexes the stack, kSuffixes and the focus array alike, so all three must follow
// the same page order; the focused control is each page's main button.
void TWizardForm::ShowPage(TWizardPage page) {
  ui_->PageControl->setCurrentIndex(page);
  setWindowTitle(caption_ + QString::fromLatin1(kSuffixes[page]));
  QPushButton *focus[] = {ui_->WelcomeNextButton, ui_->SearchButton, ui_->UpdateButton,
                          ui_->AuthNextButton, ui_->FinishButton};
  focus[page]->setFocus();
}

// Codes without a text, such as wmNone-like values, give an empty string.
QString TWizardForm::MessageText(int message) {
  switch (message) {
  case wmSearching:
    return QStringLiteral("Searching the local network...");
  case wmReadingDevices:
    return QStringLiteral("Reading configuration of devices...");
  case wmReadingDevice:
    return QStringLiteral("Reading device configuration...");
  case wmReadFailed:
    return QStringLiteral("Reading device configuration failed!");
  case wmAlreadyListed:
    return QStringLiteral("This device is already contained in the list!");
  case wmOldFirmware:
    return QStringLiteral("Device is not supported. Krelbox2 FW 3.1.1 and higher is "
                          "required!\n\nPlease, check your device and try it again.");
  case wmConnecting:
    return QStringLiteral("Connecting to device...");
  case wmConnectError:
    return QStringLiteral(
        "Connect error. Device is not available or it is busy!\n\nWarning: Device is able to "
        "accept only one connection simultaneously!\n\nPlease, check if other connection is "
        "still established or reset device\nto close previous inactive connection. Then you can "
        "try it again.");
  case wmCannotRead:
    return QStringLiteral("Device configuration can not be read!");
  default:
    return {};
  }
}

// Queued, so the message is handled on a later turn of the event loop, after the handler that
// posted it has returned.
void TWizardForm::Post(int message) {
  // Dropped with the form when it goes first.
  QMetaObject::invokeMethod(
      this, [this, message] { HandleMessage(message); }, Qt::QueuedConnection);
}

// Wait messages show a box only while their work still runs. wmAlreadyListed and wmOldFirmware
// show an information box, and every other code shows an error box; all three kinds return without
// a wait box.
void TWizardForm::HandleMessage(int message) {
  const QString text = MessageText(message);
  // A wait box whose work has already ended would never be closed.
  bool busy = false;
  switch (message) {
  case wmSearching:
    busy = searching_;
    break;
  case wmReadingDevices:
    busy = Reading();
    break;
  case wmReadingDevice:
  case wmConnecting:
    busy = addressReader_->GetState() != qvxapi::TTcpsCustom::StateClosed;
    break;
  case wmAlreadyListed:
  case wmOldFirmware:
    QMessageBox::information(this, QStringLiteral("Information"), text);
    return;
  default:
    QMessageBox::critical(this, QStringLiteral("Error"), text);
    return;
  }
  if (busy)
    ShowWait(this, text); // may return after the form is gone: nothing may follow
}

// True while a search runs, while Reading() holds, or while the address reader is not closed.
bool TWizardForm::Busy() const {
  return searching_ || Reading() || addressReader_->GetState() != qvxapi::TTcpsCustom::StateClosed;
}

// Counts every device on the information page, supported or not; BuildRequest refuses those that
// cannot be added.
int TWizardForm::GetCount() const {
  return info_.Count();
}

// An index outside the information list gives false. The folder texts are passed as typed, with
// macros unexpanded.
bool TWizardForm::BuildRequest(control::TAddChannelRequest &request, int index) const {
  if (index < 0 || index >= info_.Count())
    return false;
  TRequestOptions options;
  options.DestDir = ui_->DestDirEdit->text();
  options.SrcDir = ui_->SrcDirEdit->text();
  options.DontDownload = ui_->DontDownloadCheckBox->isChecked();
  return BuildDeviceRequest(*info_.Device(index), options, request);
}

// Returns no value when the wizard is cancelled or its form was destroyed during exec(). An
// accepted wizard gives a vector, possibly empty, with one request for each device that
// BuildRequest accepts.
std::optional<std::vector<control::TAddChannelRequest>>
RunInstallWizard(QWidget *parent, const QString &destDir, const QString &srcDir,
                 const QStringList &usedMacs, const TWizardSettings &settings) {
  // On the heap: the parent may go while the wizard runs, and takes it along.
  QPointer<TWizardForm> form = new TWizardForm(parent, destDir, srcDir, usedMacs, settings);
  std::optional<std::vector<control::TAddChannelRequest>> result;
  // The form is checked after exec() because the parent may have deleted it in the meantime.
  if (form->exec() == QDialog::Accepted && form) {
    result.emplace();
    for (int i = 0; i < form->GetCount(); ++i) {
      control::TAddChannelRequest request;
      if (form->BuildRequest(request, i))
        result->push_back(request);
    }
  }
  // Deleting a null pointer does nothing, so this also covers a form that was already deleted
  // along with its parent.
  delete form.data();
  return result;
}

} // namespace gui
