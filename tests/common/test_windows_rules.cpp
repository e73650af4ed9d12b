// How Windows reads names and command lines, decided by pure functions that every build tests:
// its device names, a folder argument whose closing quote came through as part of it, a console
// window of the program's own (Explorer's) and the names dragged into it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "windows_rules.hpp"

namespace {

// The device is looked for in the last part of a path, after any folder or drive letter, and the
// part before the first dot decides. So "nul.tar.gz" and "NUL .txt" count, the space before the
// dot being ignored.
TEST(WindowsRules, DeviceNamesInAnyCaseWithAnyExtension) {
    // The bytes C2 B9 and C2 B3 are UTF-8 for superscript one and three, which Windows takes as
    // port digits like 1 and 3.
    for (const char* name : {"CON", "nul", "Aux", "PRN", "COM1", "com9", "COM0", "LPT1", "lpt0",
                             "aux.dc2", "LPT1.kdc", "con.KDC", "nul.tar.gz", "NUL .txt", "COM1:",
                             "CON.", "card/NUL", "D:\\Card\\com2.img", "C:nul", "COM\xc2\xb9",
                             "lpt\xc2\xb3.dc2"})
        EXPECT_TRUE(rescue::is_windows_device_name(name)) << name;
    // Near misses: a port with no digit or two digits, a longer word, a device name used as a
    // folder, nothing before the first dot. C2 B4 is an accent, the code point right after
    // superscript three.
    for (const char* name : {"", "CONS", "CO", "NULL.dc2", "COM", "COM10", "LPT", "xCON.dc2",
                             "con-1.dc2", "aux_2.kdc", "NUL/pic.dc2", "COM\xc2\xb4", ".con",
                             "my con.dc2", "card\\AUXILIARY.kdc"})
        EXPECT_FALSE(rescue::is_windows_device_name(name)) << name;
}

TEST(WindowsRules, AQuoteAtTheEndIsDroppedOnlyWhereAFolderIsLeft) {
    // "D:\Card" is listed with and without its final backslash, so either result passes the folder
    // check and the expected text shows exactly what was removed.
    const std::set<std::string> folders{"D:\\Card", "D:\\Card\\", "card", "E:\\"};
    // An exact lookup in place of the file system lets the test run on any platform, without such
    // folders.
    const auto is_folder = [&](const std::string& name) { return folders.count(name) != 0; };
    // "D:\Card\" comes as D:\Card"; "D:\Card\\\" as D:\Card\".
    EXPECT_EQ(rescue::folder_before_quote("D:\\Card\"", is_folder), "D:\\Card");
    // The quote goes but the backslash before it stays.
    EXPECT_EQ(rescue::folder_before_quote("D:\\Card\\\"", is_folder), "D:\\Card\\");
    EXPECT_EQ(rescue::folder_before_quote("E:\\\"", is_folder), "E:\\");
    EXPECT_EQ(rescue::folder_before_quote("card\"", is_folder), "card");
    // These give no result: no quote at the end, a remainder that is no listed folder, or nothing
    // left. For card"" one quote is dropped, and card" is not a folder.
    for (const char* argument : {"D:\\Card", "card", "pic.dc2\"", "D:\\Other\"", "\"", "",
                                 "card\"\"", "\"card"})
        EXPECT_EQ(rescue::folder_before_quote(argument, is_folder), std::nullopt) << argument;
}

using rescue::ExplorerHabit;

struct HabitCase {
    const char* name;
    // In the cases the first value is 1 for a console of the program's own, 2 or 3 under a shell
    // and 0 without a console. The two flags must both be true for any habit but none.
    rescue::ConsoleFacts facts;
    // With a console of its own, the first flag chooses between asking for a folder and waiting at
    // the end; the second turns the waiting off.
    bool arguments_given, asks_for_information;
    rescue::ExplorerHabit want;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HabitCase; failures then show the case's name instead of raw bytes.
void PrintTo(const HabitCase& c, std::ostream* os) { *os << c.name; }
class ExplorerHabitTest : public testing::TestWithParam<HabitCase> {};

TEST_P(ExplorerHabitTest, OnlyAConsoleOfItsOwnWithBothStreamsIsExplorers) {
    const HabitCase& c = GetParam();
    EXPECT_EQ(rescue::explorer_habit(c.facts, c.arguments_given, c.asks_for_information), c.want);
    // The program asks no more where the console is not its own.
    EXPECT_EQ(rescue::is_own_console(c.facts),
              rescue::explorer_habit(c.facts, true, false) != ExplorerHabit::none);
}

// The lambda at the end makes each name part of a test's name, so names must be unique and hold
// just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Starts, ExplorerHabitTest,
    testing::Values(
        HabitCase{"double_click", {1, true, true}, false, false, ExplorerHabit::ask_for_folder},
        HabitCase{"folder_dropped", {1, true, true}, true, false, ExplorerHabit::wait_at_end},
        // A shortcut with wrong words: the usage error stays on the screen to be read.
        HabitCase{"shortcut_usage_error", {1, true, true}, true, false, ExplorerHabit::wait_at_end},
        HabitCase{"shortcut_help", {1, true, true}, true, true, ExplorerHabit::none},
        HabitCase{"cmd_or_powershell", {2, true, true}, true, false, ExplorerHabit::none},
        HabitCase{"cmd_no_arguments", {2, true, true}, false, false, ExplorerHabit::none},
        HabitCase{"batch_file_in_cmd", {3, true, true}, true, false, ExplorerHabit::none},
        HabitCase{"piped_from_own_console", {1, false, true}, true, false, ExplorerHabit::none},
        HabitCase{"output_redirected", {1, true, false}, false, false, ExplorerHabit::none},
        HabitCase{"script_with_pipes", {1, false, false}, false, false, ExplorerHabit::none},
        HabitCase{"no_console_detached", {0, false, false}, false, false, ExplorerHabit::none},
        HabitCase{"no_console_streams_said_console", {0, true, true}, false, false,
                  ExplorerHabit::none}),
    [](const auto& i) { return std::string(i.param.name); });

struct TypedCase {
    const char* name;
    const char* line;
    // In the order typed. An empty list means nothing was typed, while a pair of empty quotes
    // gives one empty name.
    std::vector<std::string> want;
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }
class TypedPathsTest : public testing::TestWithParam<TypedCase> {};

TEST_P(TypedPathsTest, NamesAsExplorerPastesThem) {
    const std::set<std::string> there{"D:\\My Card", "D:\\My Card\\", "E:\\", "card",
                                      "C:\\old photos\\dc20"};
    const auto exists = [&](const std::string& name) { return there.count(name) != 0; };
    EXPECT_EQ(rescue::typed_paths(GetParam().line, exists), GetParam().want);
}

// A name that does not exist is still returned, an unclosed quote runs to the end of the line, and
// UTF-8 bytes pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Lines, TypedPathsTest,
    testing::Values(
        TypedCase{"empty", "", {}},
        TypedCase{"spaces_only", "  \t \r\n", {}},
        TypedCase{"drive", "E:\\\r\n", {"E:\\"}},
        TypedCase{"quoted_with_space", "\"D:\\My Card\"", {"D:\\My Card"}},
        // The backslash before the closing quote stays a backslash (no escape, unlike argv).
        TypedCase{"quoted_with_backslash", "\"D:\\My Card\\\"", {"D:\\My Card\\"}},
        TypedCase{"spaces_around", "  \"D:\\My Card\"  ", {"D:\\My Card"}},
        TypedCase{"typed_by_hand_with_spaces", "C:\\old photos\\dc20", {"C:\\old photos\\dc20"}},
        TypedCase{"several_dragged", "\"D:\\My Card\" E:\\ card",
                  {"D:\\My Card", "E:\\", "card"}},
        TypedCase{"several_unquoted", "E:\\ card", {"E:\\", "card"}},
        TypedCase{"missing_name_kept", "F:\\gone", {"F:\\gone"}},
        TypedCase{"unclosed_quote", "\"D:\\My Card", {"D:\\My Card"}},
        TypedCase{"empty_quotes", "\"\"", {""}},
        TypedCase{"non_ascii", "\"D:\\K\xc3\xa4se\\\xe5\x86\x99\xe7\x9c\x9f\"",
                  {"D:\\K\xc3\xa4se\\\xe5\x86\x99\xe7\x9c\x9f"}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
