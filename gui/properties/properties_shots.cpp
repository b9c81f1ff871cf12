// Renders the channel properties dialog in each of its modes, and the add
// dialog with each authentication panel in front, to OUTPUT_DIR.
#include "gui/properties/properties_form.h"
#include "gui/properties/server_nvt.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPixmap>
#include <cstdio>

namespace {

// Fills the fields the dialog displays, so each screenshot shows filled controls rather than empty
// ones.
TChannelRecord SampleRecord(uint8_t mode) {
  TChannelRecord r = EmptyChannelRecord();
  r.Complete = 1;
  r.Name.Set("Exchange North");
  r.IP.Set("192.168.10.40");
  r.Port = 23;
  r.LogEnable = 1;
  r.AutoActive = 1;
  r.Mode = mode;
  r.DownloadFreq = 7;
  r.FileDestDir.Set("$(DEST_DIR)/Quarvel/Orlix");
  r.FileSrcDir.Set("$(SRC_DIR)/Quarvel/Orlix/Src");
  r.FilePrefix.Set("$(CHANNEL_NAME)");
  r.FileExt.Set("txt");
  r.FileDateFormat.Set("YYYYMMDD");
  r.FileDateEnable = 1;
  // Modes up to dmKb2Auto get a key written as colon-separated groups, later modes a plain
  // password; only the FTP and e-mail modes get a user name.
  r.Pswd.Set(mode <= dmKb2Auto ? "9A3C5E71:2B4D6F80:C1E3A5B7:D9F2B4C6" : "Mistle");
  r.Auth = 1;
  r.User.Set(mode == dmKb4Email ? "Krelbox4" : mode == dmKb4Ftp ? "Tundra" : "");
  r.Pasive = 1;
  r.FtpPort = 22;
  r.FtpFile.Set("default.dat");
  r.ShareReadOnly = 1;
  r.MAC.Set("00:1A:2B:3C:4D:5E");
  return r;
}

// Showing the form and processing events lets layout and painting finish before grab; hiding it
// afterwards leaves the form ready for its next shot.
bool Save(gui::TPropertiesForm &form, const QString &dir, const QString &name) {
  form.show();
  QApplication::processEvents();
  const QString path = dir + "/properties_" + name + ".png";
  const bool saved = form.grab().save(path);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
  form.hide();
  return saved;
}

} // namespace

// Exits 2 on a wrong argument count, 1 if any image failed to save, and 0 otherwise.
int main(int argc, char **argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  // The result is not checked; a directory that cannot be created shows up as FAILED saves.
  QDir().mkpath(dir);
  gui::SetServerAllowsNvt(true);
  bool ok = true;

  {
    gui::TPropertiesForm form(nullptr, 1, gui::TPropertiesMode::Add);
    ok &= Save(form, dir, "add");
    // panels and modes are parallel arrays: entry i names the shot taken after switching to mode
    // i.
    const char *panels[] = {"panel_tea", "panel_ftp", "panel_email"};
    const int modes[] = {dmKb2Raw, dmKb4Ftp, dmKb4Email};
    for (int i = 0; i < 3; ++i) {
      // The combo index is set directly, since these shots need only the resulting panel, not user
      // key presses.
      form.findChild<QComboBox *>("ModeComboBox")->setCurrentIndex(modes[i]);
      ok &= Save(form, dir, panels[i]);
    }
  }
  {
    gui::TPropertiesForm form(nullptr, 2, gui::TPropertiesMode::EditInactive);
    form.Fill(SampleRecord(dmKb2Raw));
    ok &= Save(form, dir, "edit_inactive");
  }
  {
    gui::TPropertiesForm form(nullptr, 2, gui::TPropertiesMode::EditActive);
    form.Fill(SampleRecord(dmKb4Ftp));
    ok &= Save(form, dir, "edit_active");
  }
  {
    gui::TPropertiesForm form(nullptr, 2, gui::TPropertiesMode::View);
    form.Fill(SampleRecord(dmKb4Email));
    ok &= Save(form, dir, "view");
  }
  {
    // Several mode is saved without Fill, so it shows the form as constructed.
    gui::TPropertiesForm form(nullptr, 3, gui::TPropertiesMode::Several);
    ok &= Save(form, dir, "several");
  }
  return ok ? 0 : 1;
}
