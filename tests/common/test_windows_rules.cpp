// How Windows reads names and command lines, decided by pure functions that every build tests:
// its device names, and a folder argument whose closing quote came through as part of it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "windows_rules.hpp"

namespace {

TEST(WindowsRules, DeviceNamesInAnyCaseWithAnyExtension) {
    for (const char* name : {"CON", "nul", "Aux", "PRN", "COM1", "com9", "COM0", "LPT1", "lpt0",
                             "aux.dc2", "LPT1.kdc", "con.KDC", "nul.tar.gz", "NUL .txt", "COM1:",
                             "CON.", "card/NUL", "D:\\Card\\com2.img", "C:nul", "COM\xc2\xb9",
                             "lpt\xc2\xb3.dc2"})
        EXPECT_TRUE(rescue::is_windows_device_name(name)) << name;
    for (const char* name : {"", "CONS", "CO", "NULL.dc2", "COM", "COM10", "LPT", "xCON.dc2",
                             "con-1.dc2", "aux_2.kdc", "NUL/pic.dc2", "COM\xc2\xb4", ".con",
                             "my con.dc2", "card\\AUXILIARY.kdc"})
        EXPECT_FALSE(rescue::is_windows_device_name(name)) << name;
}

TEST(WindowsRules, AQuoteAtTheEndIsDroppedOnlyWhereAFolderIsLeft) {
    const std::set<std::string> folders{"D:\\Card", "D:\\Card\\", "card", "E:\\"};
    const auto is_folder = [&](const std::string& name) { return folders.count(name) != 0; };
    // "D:\Card\" comes as D:\Card"; "D:\Card\\\" as D:\Card\".
    EXPECT_EQ(rescue::folder_before_quote("D:\\Card\"", is_folder), "D:\\Card");
    EXPECT_EQ(rescue::folder_before_quote("D:\\Card\\\"", is_folder), "D:\\Card\\");
    EXPECT_EQ(rescue::folder_before_quote("E:\\\"", is_folder), "E:\\");
    EXPECT_EQ(rescue::folder_before_quote("card\"", is_folder), "card");
    for (const char* argument : {"D:\\Card", "card", "pic.dc2\"", "D:\\Other\"", "\"", "",
                                 "card\"\"", "\"card"})
        EXPECT_EQ(rescue::folder_before_quote(argument, is_folder), std::nullopt) << argument;
}

}  // namespace
