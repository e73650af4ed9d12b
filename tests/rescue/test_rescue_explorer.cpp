// camera-rescue started by Explorer, with a fake console: the folder asked for, dragged in or
// typed, and the window kept open after the run until Enter is pressed; nothing of it where the
// console is not the program's own.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "rescue_explorer.hpp"

namespace {

using camera_rescue::ExplorerConsole;
using rescue::ExplorerHabit;
using Words = std::vector<std::string>;

// A console whose keyboard gives `lines` (then the end of the input) and whose every use is
// written down in order in `log`, and a run that notes its words and returns `status`.
struct FakeConsole {
    std::deque<std::string> lines;
    std::set<std::string> there;
    std::vector<std::string> log;
    int status = 0;

    ExplorerConsole console() {
        return {
            [this]() -> std::optional<std::string> {
                if (lines.empty()) {
                    log.push_back("<end of input>");
                    return std::nullopt;
                }
                log.push_back("< " + lines.front());
                std::string line = std::move(lines.front());
                lines.pop_front();
                return line;
            },
            [this](const std::string& text) { log.push_back("> " + text); },
            [this] { log.push_back("<keys discarded>"); },
            [this](const std::string& name) { return there.count(name) != 0; },
        };
    }

    int run(ExplorerHabit habit, Words words) {
        return camera_rescue::run_with_habit(std::move(words), habit, console(),
                                             [this](Words& given) {
                                                 std::string line = "run";
                                                 for (const std::string& word : given)
                                                     line += " [" + word + "]";
                                                 log.push_back(line);
                                                 return status;
                                             });
    }
};

const std::string press_enter = "> \nPress Enter to close this window.";

TEST(RescueExplorer, StartedFromAConsoleItOnlyRuns) {
    FakeConsole fake;
    fake.lines = {"unread"};
    fake.status = 1;
    EXPECT_EQ(fake.run(ExplorerHabit::none, {"camera-rescue", "D:\\"}), 1);
    EXPECT_EQ(fake.log, Words{"run [camera-rescue] [D:\\]"});
}

TEST(RescueExplorer, AFolderDroppedOnItRunsThenWaitsForEnter) {
    FakeConsole fake;
    fake.lines = {"typed during the run", ""};
    fake.status = 1;  // the run's status, whatever is typed
    EXPECT_EQ(fake.run(ExplorerHabit::wait_at_end, {"camera-rescue", "D:\\My Card"}), 1);
    // Keys pressed before the question are dropped: only the Enter after it closes the window.
    EXPECT_EQ(fake.log, (Words{"run [camera-rescue] [D:\\My Card]", "<keys discarded>",
                               press_enter, "< typed during the run"}));

    // A window whose input is gone (closed) ends as well.
    FakeConsole closed;
    closed.status = 130;
    EXPECT_EQ(closed.run(ExplorerHabit::wait_at_end, {"camera-rescue", "card"}), 130);
    EXPECT_EQ(closed.log.back(), "<end of input>");
}

TEST(RescueExplorer, DoubleClickedItAsksUntilAFolderThatIsThereIsDraggedIn) {
    FakeConsole fake;
    fake.there = {"D:\\My Card\\", "E:\\", "-q"};
    fake.lines = {"", "   ", "F:\\gone", "\"D:\\My Card\\\" F:\\gone", "\"D:\\My Card\\\" E:\\ -q",
                  ""};
    fake.status = 0;
    EXPECT_EQ(fake.run(ExplorerHabit::ask_for_folder, {"camera-rescue"}), 0);
    const std::string again = "Drag the card's folder into this window and press Enter.\n";
    EXPECT_EQ(fake.log,
              (Words{"> camera-rescue turns a card's Kodak DC20, DC120, DC50 and DC40 camera files "
                     "into pictures.\n" + again,
                     "< ", "> Nothing was dragged in.\n" + again,
                     "<    ", "> Nothing was dragged in.\n" + again,
                     "< F:\\gone", "> There is no file or folder F:\\gone.\n" + again,
                     "< \"D:\\My Card\\\" F:\\gone",
                     "> There is no file or folder F:\\gone.\n" + again,
                     "< \"D:\\My Card\\\" E:\\ -q",
                     // After "--": a folder named like an option is a folder.
                     "run [camera-rescue] [--] [D:\\My Card\\] [E:\\] [-q]",
                     "<keys discarded>", press_enter, "< "}));
}

TEST(RescueExplorer, AskedForAFolderTheInputEndsItRunsAsWithoutOne) {
    FakeConsole fake;
    fake.status = 2;
    EXPECT_EQ(fake.run(ExplorerHabit::ask_for_folder, {"camera-rescue"}), 2);
    ASSERT_EQ(fake.log.size(), 3u);
    EXPECT_EQ(fake.log[1], "<end of input>");
    EXPECT_EQ(fake.log[2], "run [camera-rescue]");  // its usage error; nobody to wait for
}

TEST(RescueExplorer, TheCommandLineDecidesWhatAConsoleOfItsOwnGets) {
    const rescue::ConsoleFacts own{1, true, true}, shared{2, true, true};
    using camera_rescue::command_line_habit;
    EXPECT_EQ(command_line_habit({"camera-rescue"}, own), ExplorerHabit::ask_for_folder);
    EXPECT_EQ(command_line_habit({"camera-rescue", "D:\\"}, own), ExplorerHabit::wait_at_end);
    EXPECT_EQ(command_line_habit({"camera-rescue", "--bogus", "D:\\"}, own),
              ExplorerHabit::wait_at_end);
    for (const char* information : {"--help", "-h", "--vers", "-V"}) {
        EXPECT_EQ(command_line_habit({"camera-rescue", information}, own), ExplorerHabit::none)
            << information;
        EXPECT_EQ(command_line_habit({"camera-rescue", "D:\\", information}, own),
                  ExplorerHabit::none)
            << information;
    }
    EXPECT_EQ(command_line_habit({"camera-rescue"}, shared), ExplorerHabit::none);
    EXPECT_EQ(command_line_habit({"camera-rescue", "D:\\"}, {1, true, false}), ExplorerHabit::none);
}

}  // namespace
