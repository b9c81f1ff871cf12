// Port and address texts as the dialog judges them, and the folder pattern
// made from a folder picked in the browser.
#include "gui/properties/properties_checks.h"

#include <gtest/gtest.h>

namespace {

// " 2001 " passes because of trimming. "12abc" fails because toInt needs the whole text.
// "99999999999" overflows toInt, counts as 0 and fails.
TEST(PropertiesChecks, Ports) {
  struct Case {
    const char *text;
    bool valid;
  };
  for (const Case &c :
       {Case{"1", true}, Case{"23", true}, Case{"9998", true}, Case{" 2001 ", true},
        Case{"9999", false}, Case{"65535", false}, Case{"0", false}, Case{"-1", false},
        Case{"", false}, Case{"abc", false}, Case{"12abc", false}, Case{"99999999999", false}})
    EXPECT_EQ(gui::IsValidPort(c.text), c.valid) << '"' << c.text << '"';
}

TEST(PropertiesChecks, PortNumberFallsBackOnAnythingButANumber) {
  EXPECT_EQ(gui::PortNumber("2001", 23), 2001);
  EXPECT_EQ(gui::PortNumber(" 21 ", 23), 21);
  EXPECT_EQ(gui::PortNumber("", 23), 23);
  EXPECT_EQ(gui::PortNumber("x1", 22), 22);
  EXPECT_EQ(gui::PortNumber("1x", 22), 22);
  // PortNumber does no range check, so -5 comes back as is. Only IsValidPort applies the 1 to 9998
  // range.
  EXPECT_EQ(gui::PortNumber("-5", 22), -5);
}

TEST(PropertiesChecks, Addresses) {
  struct Case {
    const char *text;
    bool valid;
  };
  for (const Case &c : {Case{"10.0.0.0", true}, Case{"0.0.0.0", true}, Case{"192.168.1.255", true},
                        Case{"255.255.255.255", true}, Case{"1a.2.3.4", true},
                        Case{" 1.2.3.4", true}, Case{"10.00.0.1", false}, Case{"10.0.0", false},
                        Case{"10.0.0.0.0", false}, Case{"256.1.1.1", false}, Case{"1..1.1", false},
                        Case{"a.b.c.d", false}, Case{"-1.2.3.4", false}, Case{"", false},
                        Case{"<IP address3>", false}, Case{"1.2.3.99999999999999999999", false}})
    EXPECT_EQ(gui::IsValidAddress(c.text), c.valid) << '"' << c.text << '"';
}

TEST(PropertiesChecks, ChosenFolderPattern) {
  // "/" + "/Quarvel/Orlix" would be "//Quarvel/Orlix" before cleaning.
  EXPECT_EQ(gui::ChosenFolderPattern("/", "/Quarvel/Orlix"), "/Quarvel/Orlix");
  EXPECT_EQ(gui::ChosenFolderPattern("/", "/Quarvel/Orlix/Src"), "/Quarvel/Orlix/Src");
  // The trailing slash of "/home/op/" collapses into the single separator.
  EXPECT_EQ(gui::ChosenFolderPattern("/home/op/", "/Quarvel/Orlix"), "/home/op/Quarvel/Orlix");
  EXPECT_EQ(gui::ChosenFolderPattern("/srv/data", "/Quarvel/Orlix"), "/srv/data/Quarvel/Orlix");
}

} // namespace
