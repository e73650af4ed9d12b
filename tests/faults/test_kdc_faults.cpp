// tallory and morvane run as a user would, against hostile files and folders: every boundary
// length of the header and the image data, inputs that are folders, unreadable or of another
// format, a disk that fills up in the middle of the output, odd names, and (for morvane, which
// copies a stream of any length) a huge input under a memory limit. In every case: the message,
// a truthful status, the right bytes in every output that looks complete, and every input
// exactly as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <string_view>
#include <vector>

#include "bmp.hpp"
#include "fault_support.hpp"
#include "jpeg_extract.hpp"
#include "sample_files.hpp"

namespace {

using faults::Bytes;
using test_support::TempDir;
namespace fs = std::filesystem;

struct Program {
    const char* name;
    const char* binary;
    std::uint8_t type;
    const char* extension;
    const char* wrong_type_message;
    Bytes (*convert)(std::span<const std::uint8_t>);
    Bytes (*sample)(std::uint32_t);
};

Bytes to_bmp(std::span<const std::uint8_t> data) { return tallory::kdc_to_bmp(data); }
Bytes to_jpeg(std::span<const std::uint8_t> data) { return morvane::kdc_to_jpeg(data); }

const Program tallory_program{"tallory", TALLORY_BIN, 1, ".bmp",
                              "Error: not an uncompressed .kdc file\n", to_bmp,
                              sample_files::make_kdc_uncompressed};
const Program morvane_program{"morvane", MORVANE_BIN, 7, ".jpg",
                              "Error: not a compressed .kdc file\n", to_jpeg,
                              sample_files::make_kdc_compressed};
const Program* const programs[] = {&tallory_program, &morvane_program};

const std::string not_dc120 = "Error: not a DC120 .kdc file\n";

Bytes image_data(const Bytes& file) {
    return file.size() <= 15680 ? Bytes{} : Bytes(file.begin() + 15680, file.end());
}

// A camera file of the program's own kind cut or padded to `length` bytes (padding repeats the
// file's image data, so that it is not all alike).
Bytes camera_file(const Program& p, std::size_t length) {
    Bytes file = p.sample(5);
    const std::size_t original = file.size();
    file.resize(length);
    for (std::size_t i = original; i < length; ++i) file[i] = file[15680 + (i - original) % (original - 15680)];
    return file;
}

// ---- Every boundary length ---------------------------------------------------------------------

TEST(KdcLengths, EveryBoundaryGivesItsMessageOrTheRightFile) {
    for (const Program* p : programs) {
        const std::size_t full = p->sample(5).size();
        for (std::size_t length : {std::size_t{0}, std::size_t{469}, std::size_t{500},
                                   std::size_t{501}, std::size_t{502}, std::size_t{707},
                                   std::size_t{708}, std::size_t{15679}, std::size_t{15680},
                                   std::size_t{15681}, std::size_t{15682}, std::size_t{15683},
                                   std::size_t{15684}, full - 1, full, full + 1,
                                   std::size_t{843327}, std::size_t{843328}, std::size_t{843329},
                                   std::size_t{3} << 20}) {
            SCOPED_TRACE(std::string(p->name) + " " + std::to_string(length));
            TempDir dir;
            const Bytes file = camera_file(*p, length);
            test_support::write_file(dir / "x.kdc", file);
            const auto before = faults::snapshot(dir.path());

            const auto run = test_support::run_program(p->binary, {"x"}, dir.str());

            const std::string output = std::string("x") + p->extension;
            EXPECT_EQ(faults::changed_entries(before, faults::snapshot(dir.path())),
                      std::vector<std::string>{});
            if (length < 501) {
                EXPECT_EQ(run.err, not_dc120);
                EXPECT_EQ(run.status, 29);
                EXPECT_FALSE(fs::exists(dir / output));
            } else if (length < 708) {
                EXPECT_EQ(run.err, p->wrong_type_message);
                EXPECT_EQ(run.status, static_cast<int>(std::string(p->wrong_type_message).size()));
                EXPECT_FALSE(fs::exists(dir / output));
            } else {
                EXPECT_EQ(run.err, "");
                EXPECT_EQ(run.status, 0);
                EXPECT_TRUE(test_support::read_file(dir / output) == p->convert(image_data(file)));
            }
        }
    }
}

// ---- Inputs that are no camera files -----------------------------------------------------------

TEST(KdcInput, AFolderIsRefusedAndLeftAlone) {
    for (const Program* p : programs) {
        SCOPED_TRACE(p->name);
        TempDir dir;
        fs::create_directory(dir / "x.kdc");
        test_support::write_file(dir / "x.kdc" / "inside", camera_file(*p, 20000));
        const auto before = faults::snapshot(dir.path());

        const auto run = test_support::run_program(p->binary, {"x"}, dir.str());

        // Only a regular file is opened as a camera file.
        EXPECT_EQ(run.err, "Error: can't open x.kdc\n");
        EXPECT_EQ(run.status, 24);
        EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())),
                  std::vector<std::string>{});
    }
}

TEST(KdcInput, AnUnreadableFileIsNotOpened) {
    for (const Program* p : programs) {
        SCOPED_TRACE(p->name);
        TempDir dir;
        test_support::write_file(dir / "x.kdc", camera_file(*p, 20000));
        fs::permissions(dir / "x.kdc", fs::perms::none, fs::perm_options::replace);
        const auto before = faults::snapshot(dir.path());

        bool available = false;
        const auto run = faults::run_unprivileged(p->binary, {"x"}, dir, available);
        if (!available) GTEST_SKIP() << "no way to run without the rights of root";

        EXPECT_EQ(run.err, "Error: can't open x.kdc\n");
        EXPECT_EQ(run.status, 24);
        EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())),
                  std::vector<std::string>{});
    }
}

TEST(KdcOutput, AReadOnlyFolderTakesNoOutput) {
    for (const Program* p : programs) {
        SCOPED_TRACE(p->name);
        TempDir dir;
        fs::create_directory(dir / "card");
        test_support::write_file(dir / "card" / "x.kdc", p->sample(5));
        fs::permissions(dir / "card", fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        const auto before = faults::snapshot(dir.path());

        bool available = false;
        const auto run = faults::run_unprivileged(p->binary, {"card/x"}, dir, available);
        if (!available) GTEST_SKIP() << "no way to run without the rights of root";

        const std::string message = std::string("Error: can't create card/x") + p->extension + "\n";
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(run.status, static_cast<int>(message.size()));
        EXPECT_EQ(faults::changed_entries(before, faults::snapshot(dir.path())),
                  std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(dir / "card" / (std::string("x") + p->extension)));
    }
}

TEST(KdcInput, FilesOfOtherFormatsAreRefused) {
    Bytes bitmap(3000, 0x80);
    bitmap[0] = 'B';
    bitmap[1] = 'M';
    const std::vector<std::pair<const char*, Bytes>> others = {
        {"dc20_raw", sample_files::make_dc20_raw(sample_files::Dc20Layout::full_width_512, 1)},
        {"jpeg", sample_files::make_scene_jpeg(1)},
        {"bitmap", bitmap},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
        {"zeros", Bytes(843328, 0)},
    };
    for (const Program* p : programs) {
        for (const auto& [kind, bytes] : others) {
            SCOPED_TRACE(std::string(p->name) + " " + kind);
            TempDir dir;
            test_support::write_file(dir / "x.kdc", bytes);
            const auto before = faults::snapshot(dir.path());
            const auto run = test_support::run_program(p->binary, {"x"}, dir.str());
            EXPECT_EQ(run.err, not_dc120);
            EXPECT_EQ(run.status, 29);
            EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())),
                      std::vector<std::string>{});
        }
    }
}

// ---- The disk fills up in the middle of the output ---------------------------------------------

TEST(KdcOutput, DiskFullInTheMiddleLeavesNoPartialPicture) {
    for (const Program* p : programs) {
        SCOPED_TRACE(p->name);
        TempDir dir;
        const Bytes file = p->sample(5);
        test_support::write_file(dir / "x.kdc", file);
        const std::size_t output_size = p->convert(image_data(file)).size();
        const auto before = faults::snapshot(dir.path());

        // Room for a third of the output file.
        const auto run = faults::run_with_file_limit(p->binary, {"x"}, dir, output_size / 3);

        ASSERT_NE(run.status, 125) << "the shell can't limit the file size";
        const std::string message = std::string("Error: can't write x") + p->extension + "\n";
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(run.status, static_cast<int>(message.size()));
        EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())),
                  std::vector<std::string>{});
    }
}

// ---- An output name that leads to a camera file ------------------------------------------------

// The output can only be a camera file through a link: to the input itself (opening it for
// writing would empty it), or to another camera file (of either camera, in any letter case, in a
// chain of links), which the picture would replace. The output is refused as one that cannot be
// created. A link to anything else is still written through.
TEST(KdcOutput, NeverWritesOverACameraFile) {
    for (const Program* p : programs) {
        const Bytes x = p->sample(5), q = p->sample(7), big_q = p->sample(8);  // made once: slow
        for (const char* link : {"hard x.kdc", "x.kdc", "q.kdc", "Q.KDC", "sub/pic.dc2", "pic.IMG",
                                 "pic.cmt", "hop"}) {
            SCOPED_TRACE(std::string(p->name) + " -> " + link);
            TempDir dir;
            test_support::write_file(dir / "x.kdc", x);
            test_support::write_file(dir / "q.kdc", q);
            test_support::write_file(dir / "Q.KDC", big_q);
            fs::create_directory(dir / "sub");
            test_support::write_file(dir / "sub" / "pic.dc2", faults::pattern(124928));
            test_support::write_file(dir / "pic.IMG", faults::pattern(62464));
            test_support::write_file(dir / "pic.cmt", faults::pattern(62464));
            fs::create_symlink("q.kdc", dir / "hop");
            const std::string output = std::string("x") + p->extension;
            if (std::string_view(link) == "hard x.kdc") fs::create_hard_link(dir / "x.kdc", dir / output);
            else fs::create_symlink(link, dir / output);
            const auto before = faults::snapshot(dir.path());

            const auto run = test_support::run_program(p->binary, {"x"}, dir.str());

            EXPECT_EQ(run.err, "Error: can't create " + output + "\n");
            EXPECT_EQ(run.status, 26);
            EXPECT_EQ(faults::differences(before, faults::snapshot(dir.path())),
                      std::vector<std::string>{});
        }
        SCOPED_TRACE(std::string(p->name) + " -> a picture");
        TempDir dir;
        test_support::write_file(dir / "x.kdc", x);
        fs::create_directory(dir / "pictures");
        const std::string output = std::string("x") + p->extension;
        fs::create_symlink(fs::path("pictures") / output, dir / output);
        const auto run = test_support::run_program(p->binary, {"x"}, dir.str());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_symlink(dir / output));
        EXPECT_TRUE(fs::is_regular_file(dir / "pictures" / output));
    }
}

// ---- Names with spaces, non-ASCII bytes and dashes ---------------------------------------------

TEST(KdcNames, OddNamesAreUsedAsTheyAre) {
    const std::string names[] = {"my picture", " leading space", "\xc3\xa4 \xc3\xb6 \xc3\xbc",
                                 "bytes \xff\xfe\x01", "tab\there", "-dash", "dots.in.the.name",
                                 "new\nline"};
    for (const Program* p : programs) {
        for (const auto& name : names) {
            SCOPED_TRACE(std::string(p->name) + " [" + name + "]");
            TempDir dir;
            const Bytes file = p->sample(5);
            test_support::write_file(dir / (name + ".kdc"), file);
            const auto before = faults::snapshot(dir.path());

            const auto run = test_support::run_program(p->binary, {name}, dir.str());

            const std::string output = name + p->extension;
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find("...reading " + name + ".kdc...\n...writing " + output + "...\n"),
                      std::string::npos)
                << run.out;
            ASSERT_TRUE(fs::exists(dir / output));
            EXPECT_TRUE(test_support::read_file(dir / output) == p->convert(image_data(file)));
            EXPECT_EQ(faults::changed_entries(before, faults::snapshot(dir.path())),
                      std::vector<std::string>{});
        }
    }
}

// ---- Long names never turn a failure into success -----------------------------------------------

// A failure's status is the length of its message, and the message holds the file name; an exit
// status keeps only its low 8 bits. Names that make a message exactly 256 or 512 characters long
// must still end with a status that says "failed".
TEST(KdcStatus, LongNamesNeverTurnAFailureIntoSuccess) {
    struct StatusCase {
        const char* name;
        std::size_t fixed;  // characters of the message besides the argument
        void (*prepare)(const Program& p, const fs::path& dir, const std::string& argument);
        bool disk_full = false;  // run with a file size limit that the output overruns
    };
    const StatusCase cases[] = {
        // "Error: can't open " + argument + ".kdc\n"
        {"cannot_open", 23, [](const Program&, const fs::path&, const std::string&) {}},
        // "Error: can't create " + argument + extension + "\n"
        {"cannot_create", 25,
         [](const Program& p, const fs::path& dir, const std::string& argument) {
             test_support::write_file(dir / (argument + ".kdc"), p.sample(5));
             fs::create_directory(dir / (argument + p.extension));
         }},
        // "Error: can't write " + argument + extension + "\n"
        {"cannot_write", 24,
         [](const Program& p, const fs::path& dir, const std::string& argument) {
             test_support::write_file(dir / (argument + ".kdc"), p.sample(5));
         },
         true},
    };
    for (const Program* p : programs) {
        for (const auto& c : cases) {
            for (std::size_t message_length : {std::size_t{256}, std::size_t{512}}) {
                SCOPED_TRACE(std::string(p->name) + " " + c.name + " " +
                             std::to_string(message_length));
                TempDir dir;
                // Folders of 100 characters keep every single name within the 255 bytes a
                // folder allows.
                std::size_t left = message_length - c.fixed;
                std::string folder;
                while (left > 200) {
                    folder += std::string(100, 'f') + "/";
                    left -= 101;
                }
                fs::create_directories(dir / folder);
                const std::string argument = folder + std::string(left, 'n');
                c.prepare(*p, dir.path(), argument);

                const auto run =
                    c.disk_full ? faults::run_with_file_limit(p->binary, {argument}, dir, 4096)
                                : test_support::run_program(p->binary, {argument}, dir.str());

                EXPECT_EQ(run.err.size(), message_length) << run.err;
                EXPECT_NE(run.status, 0);
                EXPECT_FALSE(fs::is_regular_file(dir / (argument + p->extension)));
            }
        }
    }
}

// ---- A stream larger than the memory morvane may use ------------------------------------------

// morvane copies the stream pair by pair; nothing in the format bounds its length, so the copy
// must not need memory in proportion to it. An input of 384 MB under an address-space limit of
// 160 MB must convert.
TEST(MorvaneLargeInput, CopiesAStreamLargerThanItsMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs far more address space than the limit";
#elif CAMERA_RESCUE_EMULATED
    GTEST_SKIP() << "under the emulator the limit would bind qemu, which reserves more";
#else
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
    TempDir dir;
    const Bytes start = camera_file(morvane_program, 20000);
    test_support::write_file(dir / "big.kdc", start);
    const std::uintmax_t length = std::uintmax_t{384} << 20;
    fs::resize_file(dir / "big.kdc", length);  // the rest reads as zeros and takes no disk space

    const auto run = test_support::run_program(
        "/usr/bin/prlimit", {"--as=167772160", "--", MORVANE_BIN, "big"}, dir.str(), {}, 120);

    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(fs::exists(dir / "big.jpg"));
    EXPECT_EQ(fs::file_size(dir / "big.jpg"), 20 + (length - 15682) / 2 * 2);
    std::ifstream out(dir / "big.jpg", std::ios::binary);
    Bytes head(20 + 4000);
    out.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const Bytes want = morvane::kdc_to_jpeg(image_data(start));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), want.begin()));
    EXPECT_EQ(fs::file_size(dir / "big.kdc"), length);
#endif
}

}  // namespace
