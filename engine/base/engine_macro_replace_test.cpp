/*
 * Checks macro replacement: every occurrence is matched regardless of case, an empty macro leaves
 * the text unchanged, inserted text is not scanned again, and a list of pairs is applied in order,
 * so an earlier value may bring in a later macro.
 */
#include "engine/base/macro_replace.h"

#include <gtest/gtest.h>

namespace {

TEST(MacroReplace, ReplacesEveryOccurrenceIgnoringCase) {
  EXPECT_EQ(ReplaceMacro("$(IP)/$(ip)/$(Ip)x", "$(IP)", "10.0.0.1"), "10.0.0.1/10.0.0.1/10.0.0.1x");
  EXPECT_EQ(ReplaceMacro("no macro here", "$(IP)", "x"), "no macro here");
  EXPECT_EQ(ReplaceMacro("$(PORT)", "$(PORT)", ""), "");
  EXPECT_EQ(ReplaceMacro("abc", "", "x"), "abc");
}

TEST(MacroReplace, InsertedValueIsNotScannedAgain) {
  // The value contains its own macro; rescanning would expand it again.
  EXPECT_EQ(ReplaceMacro("$(CHANNEL_NAME)", "$(CHANNEL_NAME)", "a$(channel_name)b"),
            "a$(channel_name)b");
}

TEST(MacroReplace, SequenceAppliesInOrder) {
  // The DEST_DIR value brings in $(SRC_DIR), which the next pair then replaces; with the pairs
  // reversed it would remain.
  const QString out = ReplaceMacros("$(DEST_DIR)\\$(CHANNEL_NAME)_$(IP):$(PORT)",
                                    {{"$(DEST_DIR)", "/data/$(SRC_DIR)"},
                                     {"$(SRC_DIR)", "src"},
                                     {"$(CHANNEL_NAME)", "PBX"},
                                     {"$(IP)", "192.168.1.5"},
                                     {"$(PORT)", "23"}});
  EXPECT_EQ(out, "/data/src\\PBX_192.168.1.5:23");
}

} // namespace
