#pragma once
// Tests only: a fresh "Orlix.ini" in a temporary folder, written and read back
// as text.
#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

class IniFileFixture : public ::testing::Test {
protected:
  QString Text() {
    QFile f(file_);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
  }
  void Write(const QByteArray &content) {
    QFile f(file_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
  }

  testsupport::TempDir tmp_;
  QString file_ = QString::fromStdString(tmp_.file("Orlix.ini"));
};
