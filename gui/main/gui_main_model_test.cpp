// The channel and log lists as the operator reads them, and the command
// enabling table.
#include "engine/base/channel_record_test_data.h"
#include "engine/base/date_time.h"
#include "gui/dialogs/list_box_h.h"
#include "gui/main/channel_list_delegate.h"
#include "gui/main/channel_list_model.h"
#include "gui/main/log_list_model.h"
#include "gui/main/menu_enabling.h"
#include "gui/main/status_icons.h"
#include "tests/support/accessibility.h"
#include "tests/support/qt_app.h"

#include <QTreeView>
#include <gtest/gtest.h>

using namespace gui;

namespace {

// The fixed address and port make the device text predictable, and both times set to "none" show
// as "-".
TChannelRecord Channel(const QString &name, uint8_t active, uint8_t state) {
  TChannelRecord r = CompleteTestRecord(name);
  r.Active = active;
  r.State = state;
  r.IP.Set("10.0.0.9");
  r.Port = 23;
  r.NextDue = DateTimeNone;
  r.LastDownload = DateTimeNone;
  return r;
}

} // namespace

TEST(ChannelListModel, StatusTextsAndIconsFollowActivityAndState) {
  struct Case {
    uint8_t active, state;
    const char *text;
    TStatusIcon icon;
  };
  // State 5 is the one row where the icon (check) and the text ("Waiting...") disagree, because
  // they come from different rules.
  const Case cases[] = {{0, 3, "Idle", TStatusIcon::RedCross},
                        {1, 0, "Waiting...", TStatusIcon::GreenCross},
                        {1, 1, "Connecting...", TStatusIcon::GreenCheck},
                        {1, 2, "Connected", TStatusIcon::GreenCheck},
                        {1, 3, "Connected", TStatusIcon::GreenCheck},
                        {1, 4, "Connected", TStatusIcon::GreenCheck},
                        {1, 5, "Waiting...", TStatusIcon::GreenCheck},
                        {1, 6, "Waiting...", TStatusIcon::GreenCross}};
  for (const Case &c : cases) {
    // Each case uses a fresh model with its channel at row 0.
    TChannelListModel model;
    model.Append(Channel("A", c.active, c.state));
    EXPECT_EQ(model.data(model.index(0, colStatus), Qt::DisplayRole).toString(), c.text)
        << int(c.active) << "/" << int(c.state);
    EXPECT_EQ(model.data(model.index(0, colS), kStatusIconRole).toInt(), int(c.icon));
    // The icon column reads as the status text.
    EXPECT_EQ(model.data(model.index(0, colS), Qt::AccessibleTextRole).toString(), c.text);
  }
}

TEST(ChannelListModel, DeviceAndTimeTexts) {
  TChannelListModel model;
  TChannelRecord server = Channel("Server", 1, 6);
  server.Server = 1;
  server.Port = 2001;
  TChannelRecord mail = Channel("Mail", 0, 0);
  // Mode 4 sends DeviceText into its e-mail branch, so address and port are not shown.
  mail.Mode = 4;
  TChannelRecord plain = Channel("Plain", 0, 0);
  // A set time formats as two-digit year, month and day, then hours and minutes.
  plain.NextDue = EncodeDateTime(QDateTime(QDate(2026, 12, 13), QTime(9, 5)));
  plain.MAC.Set("00:1A:2B:3C:4D:5E");
  model.Append(server);
  model.Append(mail);
  model.Append(plain);
  auto text = [&](int row, int column) {
    return model.data(model.index(row, column), Qt::DisplayRole).toString();
  };
  EXPECT_EQ(text(0, colDevice), "*:2001");
  EXPECT_EQ(text(1, colDevice), "E-mail attachements");
  EXPECT_EQ(text(2, colDevice), "10.0.0.9:23");
  EXPECT_EQ(text(0, colLastDownload), "-");
  EXPECT_EQ(text(2, colNextDue), "26/12/13 09:05");
  // The wizard mark only for channels made from a found device.
  EXPECT_FALSE(model.data(model.index(0, colW), kStatusIconRole).isValid());
  EXPECT_EQ(model.data(model.index(2, colW), kStatusIconRole).toInt(), int(TStatusIcon::Wizard));
  // A value that does not decode to a valid date and time reads "-" just as NaN does.
  EXPECT_EQ(TChannelListModel::TimeText(2147483647.75), "-");
  EXPECT_EQ(TChannelListModel::TimeText(std::numeric_limits<double>::quiet_NaN()), "-");
}

TEST(ChannelListModel, ChangesTouchTheirRowOnly) {
  TChannelListModel model;
  for (const char *name : {"A", "B", "C"})
    model.Append(Channel(name, 0, 0));
  int resets = 0;
  QList<int> changedRows;
  // Resets are counted to prove that changes never fall back to a full model reset.
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex &from, const QModelIndex &to) {
                     // Each dataChanged must span a single row.
                     EXPECT_EQ(from.row(), to.row());
                     changedRows << from.row();
                   });
  model.Refresh(1, Channel("B2", 1, 2));
  // Row 7 lies outside the list, and like Remove(5) below it emits nothing and changes nothing.
  model.Refresh(7, Channel("X", 1, 2)); // outside the list: ignored
  model.Remove(0);
  model.Remove(5);
  EXPECT_EQ(resets, 0);
  // Remove signals through rowsRemoved, not dataChanged, so only the refresh of row 1 is recorded.
  EXPECT_EQ(changedRows, QList<int>{1});
  ASSERT_EQ(model.Count(), 2);
  // Removing row 0 moves "B2" up to index 0.
  EXPECT_EQ(model.Object(0)->Name, "B2");
  EXPECT_EQ(model.Object(1)->Name, "C");
}

TEST(ChannelListModel, CellsAreReadableThroughAccessibility) {
  testsupport::qtApp();
  TChannelListModel model;
  model.Append(Channel("Sales", 1, 2));
  QTreeView view;
  view.setModel(&model);
  // The header and delegate are attached so cells are read from a real shown view, as assistive
  // technology meets them.
  TListBoxH header(&view, ChannelColumns());
  TChannelListDelegate delegate;
  view.setItemDelegate(&delegate);
  view.resize(900, 200);
  view.show();
  const QStringList cells = testsupport::accessibleCellTexts(&view);
  EXPECT_TRUE(cells.contains("Sales"));
  EXPECT_TRUE(cells.contains("Connected"));
  EXPECT_TRUE(cells.contains("10.0.0.9:23"));
  // The header titles too.
  EXPECT_EQ(model.headerData(colLastDownload, Qt::Horizontal, Qt::DisplayRole).toString(),
            "Last Download");
}

TEST(LogListModel, KeepsAtMostFiveHundredLinesDroppingTheOldestHundred) {
  TLogListModel log;
  for (int i = 0; i < 501; ++i)
    log.Append(QString::number(i));
  // 501 lines are still within the limit.
  ASSERT_EQ(log.rowCount(), 501);
  log.Append("new");
  // The 502nd append drops the oldest hundred: 502 − 100 = 402, so the first remaining line is
  // "100".
  EXPECT_EQ(log.rowCount(), 402);
  EXPECT_EQ(log.Lines().first(), "100");
  EXPECT_EQ(log.Lines().last(), "new");
  log.Clear();
  EXPECT_EQ(log.rowCount(), 0);
}

TEST(MenuEnabling, Table) {
  using C = TMenuInputs::Channel;
  struct Case {
    const char *what;
    TMenuInputs in;
    // Wizard Add Remove Activate Deactivate SelectAll DownloadNow Disconnect ShowDataFile
    // Properties
    const char *expected;
  };
  // ListEmpty is derived from having no current line, so a case cannot hold a current line in an
  // empty list.
  auto in = [](uint8_t access, int selected, bool hitNothing, std::optional<C> current) {
    TMenuInputs i;
    i.AccessState = access;
    i.SelectedCount = selected;
    i.HitNothing = hitNothing;
    i.ListEmpty = !current;
    i.Current = current;
    return i;
  };
  // Each expected string has one character per flag, in the order of the comment above. For
  // example "1100010000" enables only Wizard, Add and SelectAll.
  const Case cases[] = {
      {"read only on a line", in(2, 1, false, C{true, 2, false}), "0000000011"},
      {"read only on nothing", in(2, 0, true, std::nullopt), "0000000000"},
      {"no rights yet on a line", in(0, 1, false, C{false, 0, false}), "0000000011"},
      {"admin, several lines", in(4, 3, false, C{true, 0, false}), "1101111101"},
      {"admin, several lines, hit nothing", in(4, 3, true, C{true, 0, false}), "1100010000"},
      {"admin, empty space", in(4, 1, true, C{false, 0, false}), "1100010000"},
      {"admin, empty list", in(4, 0, false, std::nullopt), "1100010011"},
      {"admin, inactive", in(4, 1, false, C{false, 0, false}), "1111010011"},
      {"admin, active waiting", in(4, 1, false, C{true, 0, false}), "1100111011"},
      {"admin, active waiting server", in(4, 1, false, C{true, 0, true}), "1100110011"},
      {"admin, connecting", in(4, 1, false, C{true, 1, false}), "1100110111"},
      {"admin, connected", in(4, 1, false, C{true, 4, true}), "1100110111"},
      {"admin, state 5", in(4, 1, false, C{true, 5, false}), "1100110011"},
      {"admin, listening", in(4, 1, false, C{true, 6, true}), "1100110011"},
  };
  for (const Case &c : cases) {
    const TMenuEnabling e = ComputeMenuEnabling(c.in);
    const bool got[] = {e.Wizard,    e.Add,         e.Remove,     e.Activate,     e.Deactivate,
                        e.SelectAll, e.DownloadNow, e.Disconnect, e.ShowDataFile, e.Properties};
    std::string bits;
    // The bits are built in the same order as the expected strings.
    for (bool b : got)
      bits += b ? '1' : '0';
    EXPECT_EQ(bits, c.expected) << c.what;
  }
}
