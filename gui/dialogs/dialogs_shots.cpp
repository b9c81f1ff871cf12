// The small dialogs as the user sees them.
#include "gui/dialogs/about_form.h"
#include "gui/dialogs/passwd_form.h"
#include "gui/dialogs/settings_form.h"
#include "gui/dialogs/wait_form.h"
#include "tests/support/shots.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const QString dir = testsupport::shotsDir(argc, argv);
  bool ok = true;
  {
    gui::TPasswdForm form(nullptr);
    ok &= testsupport::saveShot(&form, dir, "dialog_login");
  }
  {
    gui::TSettingsForm form(nullptr);
    form.SetLocal("1234");
    ok &= testsupport::saveShot(&form, dir, "dialog_settings_local");
    form.SetRemote("192.168.1.20", "1234");
    ok &= testsupport::saveShot(&form, dir, "dialog_settings_remote");
  }
  {
    // The form sets WA_DeleteOnClose, so it lives on the heap. It is never closed here, so it is
    // deleted explicitly.
    auto *form = new gui::TAboutForm(nullptr);
    ok &= testsupport::saveShot(form, dir, "dialog_about");
    delete form;
  }
  // This is queued before ShowWait, whose modal loop blocks. The timer fires inside that loop,
  // captures the open wait dialog and then ends it with HideWait.
  QTimer::singleShot(0, [&] {
    ok &= testsupport::saveShot(gui::TWaitForm::Current(), dir, "dialog_wait");
    gui::HideWait();
  });
  gui::ShowWait(nullptr, "Searching for devices...");
  return ok ? 0 : 1;
}
