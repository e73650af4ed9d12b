// The header unit: file names, the lookup of upper-case camera names, and the two header tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "kdc_fixtures.hpp"
#include "kdc_header.hpp"
#include "temp_dir.hpp"

using kdc::KdcHeaderStatus;
using kdc_fixtures::Bytes;

// The name is a plain join of argument and extension. An argument that already ends in .kdc gets a
// second one, folder parts stay as typed, and an empty argument gives the bare extension.
TEST(KdcFileName, AppendsTheExtensionToTheArgumentAsTyped) {
    EXPECT_EQ(kdc::kdc_file_name("photo", ".kdc"), "photo.kdc");
    EXPECT_EQ(kdc::kdc_file_name("photo.kdc", ".kdc"), "photo.kdc.kdc");
    EXPECT_EQ(kdc::kdc_file_name("cards/DC120_1", ".bmp"), "cards/DC120_1.bmp");
    EXPECT_EQ(kdc::kdc_file_name("", ".jpg"), ".jpg");
    const std::string long_argument(5000, 'x');  // far past any fixed name buffer
    EXPECT_EQ(kdc::kdc_file_name(long_argument, ".jpg"), long_argument + ".jpg");
}

// One input file with the compression type the caller accepts and the status that must come back.
// The bytes come from a function, so they are built when the test runs.
struct HeaderCase {
    // Also the last part of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::function<Bytes()> make;
    std::uint8_t accepted;
    KdcHeaderStatus want;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// Takes its own copy, so the source bytes stay as they were. The offset must lie inside the
// vector, because indexing doesn't extend it.
Bytes with(Bytes bytes, std::size_t offset, std::uint8_t value) {
    bytes[offset] = value;
    return bytes;
}
// Keeps offsets 0 to count - 1 of a good header: first(500) ends just before offset 500,
// first(501) still includes it.
Bytes first(std::size_t count, std::uint8_t type = 1) {
    Bytes bytes = kdc_fixtures::header_bytes(type);
    bytes.resize(count);
    return bytes;
}

class HeaderCheck : public testing::TestWithParam<HeaderCase> {};

// Each case is read through a real file so that short files leave the rest of the header zero.
TEST_P(HeaderCheck, GivesTheStatusForTheFile) {
    const HeaderCase& c = GetParam();
    const Bytes bytes = c.make();
    test_support::TempDir dir;
    test_support::write_file(dir / "case.kdc", bytes);
    std::FILE* input = std::fopen((dir / "case.kdc").string().c_str(), "rb");
    // Ends the test at once, so that a null stream never reaches the read.
    ASSERT_NE(input, nullptr);
    // Left over from an earlier file: the read must replace every byte.
    kdc::KdcHeader header;
    // The filler must not be zero: a tail that the read left alone would then pass the zero check
    // further down.
    header.bytes.fill(0xAB);
    kdc::read_kdc_header(input, header);
    // A longer file must be read only up to 15680, which leaves the stream standing at the first
    // byte of image data.
    const std::size_t read = std::min<std::size_t>(bytes.size(), 15680);
    EXPECT_EQ(std::ftell(input), static_cast<long>(read));
    std::fclose(input);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(read),
                           header.bytes.begin()));
    EXPECT_TRUE(std::all_of(header.bytes.begin() + static_cast<std::ptrdiff_t>(read),
                            header.bytes.end(), [](std::uint8_t b) { return b == 0; }));

    // The header read from the stream and the one made from bytes in memory must get the same
    // status, also for short and overlong input.
    EXPECT_EQ(kdc::check_kdc_header(header, c.accepted), c.want);
    EXPECT_EQ(kdc::check_kdc_header(kdc::kdc_header_from_bytes(bytes), c.accepted), c.want);
}

// The inner function keeps its own copy of the type, since the outer parameter is gone by the time
// a test calls make.
const auto dc120 = [](std::uint8_t type) { return [type] { return kdc_fixtures::header_bytes(type); }; };

// The cases pin down the layout: text at offsets 470 to 500, a zero at 501, the type at 707. A
// file of 501 bytes holds the whole text and its zero comes from the cleared rest, but its type
// reads as 0, so it fails on compression. The text is checked first, so a file wrong in both gives
// kdc_not_dc120.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderCheck,
    testing::Values(
        HeaderCase{"uncompressed_for_tallory", dc120(1), 1, KdcHeaderStatus::kdc_header_ok},
        HeaderCase{"compressed_for_morvane", dc120(7), 7, KdcHeaderStatus::kdc_header_ok},
        HeaderCase{"compressed_for_tallory", dc120(7), 1, KdcHeaderStatus::kdc_wrong_compression},
        HeaderCase{"uncompressed_for_morvane", dc120(1), 7, KdcHeaderStatus::kdc_wrong_compression},
        HeaderCase{"type_0", dc120(0), 1, KdcHeaderStatus::kdc_wrong_compression},
        HeaderCase{"type_255", dc120(255), 7, KdcHeaderStatus::kdc_wrong_compression},
        HeaderCase{"header_plus_data", [] { return kdc_fixtures::kdc_file(1, Bytes(100, 9)); }, 1,
                   KdcHeaderStatus::kdc_header_ok},
        HeaderCase{"first_character_differs", [] { return with(first(15680), 470, 'k'); }, 1,
                   KdcHeaderStatus::kdc_not_dc120},
        HeaderCase{"last_character_differs", [] { return with(first(15680), 500, 'A'); }, 1,
                   KdcHeaderStatus::kdc_not_dc120},
        HeaderCase{"text_one_shorter", [] { return with(first(15680), 500, 0); }, 1,
                   KdcHeaderStatus::kdc_not_dc120},
        HeaderCase{"no_terminator", [] { return with(first(15680), 501, ' '); }, 1,
                   KdcHeaderStatus::kdc_not_dc120},
        HeaderCase{"both_wrong_names_the_camera", [] { return with(first(15680, 7), 480, '?'); }, 1,
                   KdcHeaderStatus::kdc_not_dc120},
        HeaderCase{"text_after_terminator_ignored", [] { return with(first(15680), 502, 'x'); }, 1,
                   KdcHeaderStatus::kdc_header_ok},
        HeaderCase{"empty_file", [] { return Bytes{}; }, 1, KdcHeaderStatus::kdc_not_dc120},
        HeaderCase{"500_bytes_text_cut", [] { return first(500); }, 1, KdcHeaderStatus::kdc_not_dc120},
        HeaderCase{"501_bytes_name_passes", [] { return first(501); }, 1,
                   KdcHeaderStatus::kdc_wrong_compression},
        HeaderCase{"707_bytes_type_missing", [] { return first(707); }, 1,
                   KdcHeaderStatus::kdc_wrong_compression},
        HeaderCase{"708_bytes_type_present", [] { return first(708); }, 1,
                   KdcHeaderStatus::kdc_header_ok}),
    [](const auto& info) { return std::string(info.param.name); });

// Camera cards carry upper-case names; the lookup falls back to a name differing only in case.
struct LookupCase {
    const char* name;
    std::vector<std::string> files;    // regular files made in the folder
    std::vector<std::string> folders;  // sub-folders made in the folder
    std::string asked;                 // argument + ".kdc", relative to the folder
    // Equal to asked when no file matches, so that a later open fails under the name the user
    // gave.
    std::string want;
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class InputLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(InputLookup, FindsTheFileActuallyUsed) {
    const LookupCase& c = GetParam();
    // Where case is ignored, photo.kdc already opens PHOTO.KDC, and the fallback to another
    // spelling can't be observed.
    if (test_support::names_ignore_case() && test_support::any_upper_case(c.files))
        GTEST_SKIP() << "file names ignore letter case here";
    test_support::TempDir dir;
    // Folders come first because files such as card/IMG.KDC are written into them.
    for (const auto& folder : c.folders) std::filesystem::create_directories(dir / folder);
    for (const auto& file : c.files) test_support::write_file(dir / file, {1});
    const std::string base = dir.str() + "/";
    EXPECT_EQ(kdc::find_kdc_input(base + c.asked), base + c.want);
}

// An exact name wins over other spellings. Among several, the first in byte order is taken:
// capitals sort before small letters, so PHOTO.KDC comes before Photo.kdc and photo.KDC. Only the
// last part of the path is matched without regard to case, and a folder called PHOTO.KDC doesn't
// count as a match.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputLookup,
    testing::Values(
        LookupCase{"exact_name", {"photo.kdc", "PHOTO.KDC"}, {}, "photo.kdc", "photo.kdc"},
        LookupCase{"upper_case", {"PHOTO.KDC"}, {}, "photo.kdc", "PHOTO.KDC"},
        LookupCase{"mixed_case", {"DC120_1.Kdc"}, {}, "dc120_1.kdc", "DC120_1.Kdc"},
        LookupCase{"first_in_byte_order", {"Photo.kdc", "PHOTO.KDC", "photo.KDC"}, {}, "photo.kdc",
                   "PHOTO.KDC"},
        LookupCase{"inside_a_folder", {"card/IMG.KDC"}, {"card"}, "card/img.kdc", "card/IMG.KDC"},
        LookupCase{"folder_part_not_folded", {"card/IMG.KDC"}, {"card"}, "CARD/img.kdc",
                   "CARD/img.kdc"},
        LookupCase{"nothing_similar", {"other.kdc"}, {}, "photo.kdc", "photo.kdc"},
        LookupCase{"other_letters_differ", {"PHOTA.KDC"}, {}, "photo.kdc", "photo.kdc"},
        LookupCase{"folders_are_not_files", {}, {"PHOTO.KDC"}, "photo.kdc", "photo.kdc"},
        LookupCase{"no_such_folder", {}, {}, "nowhere/photo.kdc", "nowhere/photo.kdc"}),
    [](const auto& info) { return std::string(info.param.name); });
