// What the dialog sends survives a real engine: a channel added with the add
// dialog's request, then changed with the records of edit dialogs the user
// filled in, reads back into a fresh dialog that shows the same.
#include "control/client/orlix_client.h"
#include "control/facade/orlix_server.h"
#include "control/server/control_server.h"
#include "engine/manager/channel_manager.h"
#include "gui/properties/properties_form.h"
#include "gui/properties/properties_test_support.h"
#include "gui/properties/server_nvt.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QHostAddress>
#include <QStackedWidget>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using gui::TPropertiesForm;
using gui::TPropertiesMode;
using namespace proptest;
using namespace std::chrono_literals;

// What a user sees of the dialog: every enabled control in sight with its
// text or check state, and the authentication panel in front.
QStringList Shown(const TPropertiesForm &form) {
  // Entries follow findChildren order, so two dialogs made from the same form give lists in the
  // same order and compare with EXPECT_EQ.
  QStringList shown;
  for (QWidget *w : form.findChildren<QWidget *>()) {
    // isVisibleTo(&form) drops the controls on the authentication pages not in front, and the
    // enabled test drops fields the mode rules disabled, so only what the current mode uses is
    // compared.
    if (!w->isVisibleTo(&form) || !w->isEnabled())
      continue;
    if (auto *edit = qobject_cast<QLineEdit *>(w))
      shown << w->objectName() + "=" + edit->text();
    else if (auto *combo = qobject_cast<QComboBox *>(w))
      shown << w->objectName() + "=" + combo->currentText();
    else if (auto *box = qobject_cast<QCheckBox *>(w))
      shown << w->objectName() + "=" + QString::number(box->checkState());
  }
  // Adds which authentication page ApplyModeRules put in front, which the loop above cannot see.
  shown << "panel=" + QString::number(Get<QStackedWidget>(form, "AuthStack")->currentIndex());
  return shown;
}

class PropertiesEngine : public testing::Test {
protected:
  static void SetUpTestSuite() { testsupport::qtApp(); }

  void SetUp() override {
    // Lets ApplyModeRules enable NvtCheckBox in RAW mode; without it the "raw server" edit could
    // not change it.
    gui::SetServerAllowsNvt(true);
    const QString dir = QString::fromStdString(tmp_.path().string());
    {
      // The engine reads its settings from this file; the inner block destroys the QFile, which
      // closes it and flushes the text before the engine is pointed at it.
      QFile ini(dir + "/Orlix.ini");
      ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
      ini.write("[GENERAL]\nLogFileEnable=0\nDestDir=" + dir.toUtf8() + "\nSrcDir=" + dir.toUtf8() +
                "\n");
    }
    engine_ = std::make_unique<TOrlixServer>(hkService);
    engine_->SetIniFileName(dir + "/Orlix.ini");
    engine_->SetLogFileName(dir + "/Orlix.log");
    engine_->ControlServer().SetListenAddress(QHostAddress::LocalHost);
    // Port 0 lets the system pick a free port, which GetControlPort then hands to the client.
    ASSERT_TRUE(engine_->ControlServer().Listen(0));

    client_.SetPort(engine_->GetControlPort());
    // added_ and replies_ keep the channel indexes in arrival order, while record_ is overwritten
    // by each add or reply.
    client_.SetOnHello([this](const control::TServerHello &) { ++hellos_; });
    client_.SetOnChannelAdded([this](int index, const TChannelRecord &r) {
      added_.push_back(index);
      record_ = r;
    });
    client_.SetOnChannelReply([this](int index, const TChannelRecord &r) {
      replies_.push_back(index);
      record_ = r;
    });
    client_.Connect();
    // Each step waits for the one before: the hello, then the channel list that leaves the client
    // read-only, then the login with the engine's own password; ASSERT ends the test if any takes
    // over 20 s.
    ASSERT_TRUE(testsupport::waitUntil([&] { return hellos_ == 1; }, 20s));
    client_.RequestChannelList();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return client_.AccessState() == control::ssReadOnly; }, 20s));
    client_.Authorize(engine_->GetPasswordText());
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return client_.AccessState() == control::ssLoggedIn; }, 20s));
  }

  void TearDown() override {
    // The engine is destroyed first and its channels are then waited out, so the next test starts
    // with Lingering() at 0.
    engine_.reset();
    EXPECT_TRUE(testsupport::waitUntil([] { return TChannelManager::Lingering() == 0; }, 20s));
  }

  // The record the engine holds for channel 0 now.
  TChannelRecord ReadBack() {
    // Counted before the request, so a reply arriving before the wait starts still ends it; the
    // record returned is the last one any callback stored.
    const size_t before = replies_.size();
    client_.GetChannel(0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return replies_.size() > before; }, 20s));
    return record_;
  }

  // The user opens the channel's properties, changes them and presses OK;
  // the record goes to the engine, and a fresh dialog over what the engine
  // then sends back must show the same.
  void EditAndReadBack(const char *what, const std::function<void(TPropertiesForm &)> &change) {
    SCOPED_TRACE(what);
    TPropertiesForm editor(nullptr, 2, TPropertiesMode::EditInactive);
    editor.show();
    // Each edit starts from what the engine holds after the previous edit, so the four edits below
    // build on one another.
    editor.Fill(ReadBack());
    change(editor);
    // ClickForBox gives the text of any message box; empty means the closing checks passed.
    ASSERT_EQ(ClickForBox(editor, "OkButton").Text, "");
    ASSERT_EQ(editor.result(), QDialog::Accepted);
    const TChannelRecord sent = editor.BuildRecord();
    // The editor is still alive after it closed, so its widgets can be compared with the reader's
    // below.
    client_.SetChannel(0, sent);

    const TChannelRecord back = ReadBack();
    TPropertiesForm reader(nullptr, 2, TPropertiesMode::EditInactive);
    reader.show();
    reader.Fill(back);
    EXPECT_EQ(Shown(reader), Shown(editor));
    const TChannelRecord again = reader.BuildRecord();
    // Compared byte for byte, so any field the engine changed or dropped on the way fails here.
    EXPECT_EQ(std::memcmp(&again, &sent, sizeof sent), 0);
  }

  testsupport::TempDir tmp_;
  std::unique_ptr<TOrlixServer> engine_;
  control::TOrlixClient client_;
  int hellos_ = 0;
  std::vector<int> added_, replies_;
  TChannelRecord record_ = EmptyChannelRecord();
};

TEST_F(PropertiesEngine, WhatTheDialogSendsComesBackAsShown) {
  {
    TPropertiesForm add(nullptr, 1, TPropertiesMode::Add);
    add.show();
    // The default "<IP address1>" fails the closing check, so a real address is typed first.
    Type(add, "IPEdit", "127.0.0.1");
    // AddButton closes without activation, so the request's Activate is 0 and the engine reports
    // Active 0.
    ASSERT_EQ(ClickForBox(add, "AddButton").Text, "");
    client_.AddChannel(add.BuildAddRequest());
    ASSERT_TRUE(testsupport::waitUntil([&] { return added_.size() == 1; }, 20s));
    // The first channel gets index 0, the index every later GetChannel and SetChannel uses.
    EXPECT_EQ(added_[0], 0);
    EXPECT_EQ(record_.Name.Get(), "<Unknown1>");
    EXPECT_EQ(record_.Active, 0);

    TPropertiesForm reader(nullptr, 2, TPropertiesMode::EditInactive);
    reader.show();
    reader.Fill(ReadBack());
    // Compares the untouched Add dialog's defaults with what the engine stored from them.
    EXPECT_EQ(Shown(reader), Shown(add));
  }

  EditAndReadBack("raw server", [](TPropertiesForm &f) {
    ChooseMode(f, dmKb2Raw);
    Type(f, "ChannelNameEdit", QString::fromUtf8("Zürich Süd"));
    // Turning the server role on moves the port into ServerPortEdit, so 2500 is the local port.
    Click(f, "ServerCheckBox");
    Type(f, "ServerPortEdit", "2500");
    Click(f, "NvtCheckBox");
    Click(f, "TeaCheckBox");
    Type(f, "TeaEdit", "0F1E2D3C:4B5A6978:8796A5B4:C3D2E1F0");
    Type(f, "DestDirEdit", "$(DEST_DIR)/zurich/$(IP)_$(PORT)");
    Type(f, "PrefixEdit", "cdr $(CHANNEL_NAME)");
    Type(f, "ExtEdit", "dat");
    Type(f, "DateEdit", "YYMMDD_HH");
    Click(f, "ShareCheckBox");
    Click(f, "LogCheckBox");
    Click(f, "AutoCheckBox");
  });
  EditAndReadBack("repbuf client", [](TPropertiesForm &f) {
    ChooseMode(f, dmKb2Repbuf);
    // The server role was on from the previous edit; unchecking it resets the address and device
    // port to the defaults, which the next two lines type over.
    Click(f, "ServerCheckBox");
    Type(f, "IPEdit", "10.20.30.40");
    Type(f, "PortEdit", "4001");
    QComboBox *freq = Combo(f, "FreqComboBox");
    freq->setFocus();
    // Moves the frequency five entries down from its current one; BuildRecord sends the index plus
    // one.
    for (int i = 0; i < 5; ++i)
      QTest::keyClick(freq, Qt::Key_Down);
    Click(f, "TeaCheckBox");
    Click(f, "DateCheckBox");
  });
  EditAndReadBack("ftp", [](TPropertiesForm &f) {
    ChooseMode(f, dmKb4Ftp);
    Type(f, "PortEdit", "2021");
    Type(f, "FtpUserEdit", "collector");
    Type(f, "FtpPassEdit", "pa55:word");
    // Passive was on from the add dialog's defaults, so this click turns it off and enables
    // FtpPortEdit for 2121.
    Click(f, "PasiveCheckBox");
    Type(f, "FtpPortEdit", "2121");
    Type(f, "FtpFileEdit", "buffer.bin");
  });
  EditAndReadBack("email", [](TPropertiesForm &f) {
    ChooseMode(f, dmKb4Email);
    // The source folder is enabled only in e-mail mode, so it can be changed only in this last
    // edit.
    Type(f, "SrcDirEdit", "$(SRC_DIR)/mail/$(CHANNEL_NAME)");
    Type(f, "EmailDevNameEdit", "Krelbox4-07");
    Type(f, "EmailPassEdit", "blue orbit");
    Click(f, "DateCheckBox");
  });
}

} // namespace
