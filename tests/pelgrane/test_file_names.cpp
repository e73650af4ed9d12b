// Input and output names: extensions, series names, the Targa name, and the letter-case fallback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_names.hpp"
#include "temp_dir.hpp"

namespace pelgrane {
namespace {

TEST(FileNames, RawExtensionIsAnyLowerCaseSubstring) {
    // The three accepted extensions are found anywhere in the string, so text after one, as in
    // "pic.dc2.old", does no harm.
    EXPECT_TRUE(has_raw_extension("pic.dc2"));
    EXPECT_TRUE(has_raw_extension("pic.img"));
    EXPECT_TRUE(has_raw_extension("pic.cmt"));
    EXPECT_TRUE(has_raw_extension("pic.dc2.old"));
    // The whole path is searched: the match here lies in the folder's name, and the file itself
    // has no extension.
    EXPECT_TRUE(has_raw_extension("a.cmtx/pic"));
    EXPECT_FALSE(has_raw_extension("PIC.DC2"));
    EXPECT_FALSE(has_raw_extension("pic"));
    EXPECT_FALSE(has_raw_extension("pic.dc"));
}

TEST(FileNames, SeriesNames) {
    EXPECT_EQ(series_name(7, ".dc2"), "dc_007.dc2");
    EXPECT_EQ(series_name(999, ".cmt"), "dc_999.cmt");
    EXPECT_EQ(series_name(1000, ".dc2"), "dc_1000.dc2");
    // The minus sign takes one of the three places, as with printf's %03d, which leaves two
    // digits.
    EXPECT_EQ(series_name(-5, ".img"), "dc_-05.img");
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that
    // literal would not give an int.
    EXPECT_EQ(series_name(-2147483647 - 1, ".dc2"), "dc_-2147483648.dc2");
}

TEST(FileNames, TargaNameReplacesOnlyTheFilesOwnExtension) {
    EXPECT_EQ(targa_name("pic.dc2"), "pic.tga");
    EXPECT_EQ(targa_name("pic.dc2.old"), "pic.dc2.tga");
    EXPECT_EQ(targa_name("pic"), "pic.tga");
    EXPECT_EQ(targa_name("PIC.DC2"), "PIC.tga");
    // The dots belong to the folder, so the file has no extension to replace and ".tga" is
    // appended.
    EXPECT_EQ(targa_name("old.dc2.dir/pic"), "old.dc2.dir/pic.tga");
    EXPECT_EQ(targa_name("old.dir/pic.img"), "old.dir/pic.tga");
    EXPECT_EQ(targa_name("my pic.dc2"), "my pic.tga");
    // A name that is nothing but an extension loses all of it; std::filesystem would take ".dc2"
    // as the stem and keep it.
    EXPECT_EQ(targa_name("dir/.dc2"), "dir/.tga");
}

class CaseFallbackTest : public testing::Test {
protected:
    void SetUp() override {
        // Where case is ignored, "PIC.DC2" and "Pic.dc2" would be one file, so the skip here keeps
        // the test bodies from running.
        if (test_support::names_ignore_case()) GTEST_SKIP() << "file names ignore letter case here";
    }
    void make(const std::string& name) { test_support::write_file(dir / name, {1, 2, 3}); }
    std::string in_dir(const std::string& name) const { return dir.str() + "/" + name; }
    test_support::TempDir dir;
};

TEST_F(CaseFallbackTest, ListingMatchesExactThenFirstInByteOrder) {
    make("PIC.DC2");
    make("Pic.dc2");
    make("pic.Dc2");
    make("other.dc2");
    std::filesystem::create_directory(dir / "FOLDER.DC2");
    // The folder is passed with its slash, and match() returns it in front of the name as spelled
    // on disk.
    const FolderListing listing(dir.str() + "/");
    ASSERT_TRUE(listing.readable());
    EXPECT_EQ(listing.match("Pic.dc2"), in_dir("Pic.dc2"));  // exact wins
    EXPECT_EQ(listing.match("pic.dc2"), in_dir("PIC.DC2"));  // "PIC" < "Pic" < "pic" in bytes
    EXPECT_EQ(listing.match("folder.dc2"), std::nullopt);    // folders never match
    EXPECT_EQ(listing.match("pic.dc"), std::nullopt);
}

TEST_F(CaseFallbackTest, ResolveInputFoldsCaseOnlyWhenAllowed) {
    make("PIC.DC2");
    EXPECT_EQ(resolve_input(in_dir("pic.dc2"), true), in_dir("PIC.DC2"));
    EXPECT_EQ(resolve_input(in_dir("pic.dc2"), false), std::nullopt);
    EXPECT_EQ(resolve_input(in_dir("PIC.DC2"), false), in_dir("PIC.DC2"));
    // Folding changes case only: the extra ".dc2" is not dropped to reach the existing file.
    EXPECT_EQ(resolve_input(in_dir("PIC.DC2.dc2"), true), std::nullopt);
    EXPECT_EQ(resolve_input(in_dir("missing/pic.dc2"), true), std::nullopt);
    std::filesystem::create_directory(dir / "dir.dc2");
    EXPECT_EQ(resolve_input(in_dir("dir.dc2"), true), std::nullopt);  // a folder is no input
}

TEST_F(CaseFallbackTest, SeriesNumbersAreThoseThatDcPrintfMakes) {
    // A number counts only if printing it gives the same name back, apart from case: 1 prints as
    // "001", so "dc_01" fails, as do "dc_0003" and "dc_+06". 99999999999 exceeds 32 bits, and
    // ".tga" is no raw extension.
    for (const char* name : {"dc_001.dc2", "DC_002.IMG", "dc_-05.cmt", "dc_1000.dc2", "dc_01.dc2",
                             "dc_0003.dc2", "dc_004.tga", "dc_+06.dc2", "dc_99999999999.dc2",
                             "xdc_007.dc2", "dc_.dc2"})
        make(name);
    const FolderListing listing(dir.str() + "/");
    // The numbers come in ascending order, not in the order the files were made.
    EXPECT_EQ(listing.series_numbers(), (std::vector<std::int32_t>{-5, 1, 2, 1000}));
}

}  // namespace
}  // namespace pelgrane
