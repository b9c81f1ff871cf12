/*
 * Tests the error table and error records. Chosen codes must format to fixed texts, and every
 * table text must be non-empty and shorter than QV_ERROR_TEXT_LEN. Codes outside the table fall
 * back to the text of entry 0. A filled record keeps the system error together with its strerror
 * text and prints as one line.
 */
#include "devlib/core/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(ErrorTable, TextsAreTheFixedOnes) {
  struct Case {
    int code;
    const char *text;
  } cases[] = {{0, "NULL"},
               {1, "Action not finish"},
               {12, "File size >= buffer_size_max"},
               {18, "ID >= QVXML_ID_COUNT_MAX"},
               {39, "Thread not exit"},
               {41, "Count modules = QV*_MODULES_MAX"},
               {70, "HTTP Version Not Supported"},
               {76, "Checksum is failure"},
               {80, "Modul use more somewhere"},
               {89, "Resolve address failed"}};
  // Each code is formatted into a buffer of exactly QV_ERROR_TEXT_LEN characters.
  for (const auto &c : cases) {
    char out[QV_ERROR_TEXT_LEN];
    qv_error_i2s(c.code, out);
    EXPECT_STREQ(out, c.text) << c.code;
  }
}

TEST(ErrorTable, EveryEntryHasATextThatFits) {
  for (int i = 0; i < QV_ERROR_COUNT; ++i) {
    EXPECT_GT(std::strlen(qv_error_text(i)), 0u);
    EXPECT_LT(std::strlen(qv_error_text(i)), size_t(QV_ERROR_TEXT_LEN));
  }
}

TEST(ErrorRecord, CodeOutsideTheTableGetsTheTextOfEntryZero) {
  qv_error_record rec;
  // Both 90 and -5 lie outside the table: the record keeps the code it is given but takes the text
  // of entry 0.
  qv_error_fill(&rec, 90, 0);
  EXPECT_EQ(rec.code, 90);
  EXPECT_STREQ(rec.text, "NULL");
  qv_error_fill(&rec, -5, 0);
  EXPECT_STREQ(rec.text, "NULL");
}

TEST(ErrorRecord, KeepsTheSystemErrorAndItsText) {
  qv_error_record rec;
  qv_error_fill(&rec, 34, ECONNRESET);
  EXPECT_EQ(rec.errno_value, ECONNRESET);
  EXPECT_STREQ(rec.errno_text, std::strerror(ECONNRESET));
  EXPECT_STREQ(rec.text, "Recv failed");
}

TEST(ErrorRecord, PrintedLineFormat) {
  qv_error_record rec;
  qv_error_fill(&rec, 79, EPIPE);
  testing::internal::CaptureStdout();
  qv_error_print_record(rec);
  const std::string out = testing::internal::GetCapturedStdout();
  // The printed line has the form "text (code): strerror text (errno)" followed by a newline.
  EXPECT_EQ(out, std::string("TEA authorization failure (79): ") + std::strerror(EPIPE) + " (" +
                     std::to_string(EPIPE) + ")\n");
}
