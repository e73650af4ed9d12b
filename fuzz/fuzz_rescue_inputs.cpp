// camera-rescue's own readings of outside input: its command line (any words), the judgement of
// an existing picture file (any bytes, under each picture extension) and the way a name is shown.
// The first byte picks which; each is checked against what it promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "rescue_options.hpp"
#include "rescue_plan.hpp"
#include "rescue_texts.hpp"

namespace {

// Whether text is valid UTF-8 of no control character (C0, DEL, C1), decoded code point by code
// point: what a terminal shows as it is.
bool terminal_safe(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;  // by the lead byte's high bits: 0xxxxxxx, 110xxxxx, ...
        if (lead < 0x80) length = 1;
        else if (lead >> 5 == 6) length = 2;
        else if (lead >> 4 == 14) length = 3;
        else if (lead >> 3 == 30) length = 4;
        if (length == 0 || at + length > text.size()) return false;
        std::uint32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if (next >> 6 != 2) return false;
            point = point << 6 | (next & 0x3Fu);
        }
        static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) ||
            point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029)
            return false;
        at += length;
    }
    return true;
}

void command_line(std::span<const std::uint8_t> data) {
    // Words separated by zero bytes, as argv holds them; the first bit of the first byte says
    // whether the build writes PNG.
    const bool png = !data.empty() && (data[0] & 1) != 0;
    std::vector<std::string> words{"camera-rescue"};
    std::string word;
    // Starts at 1 because byte 0 is already spent on the PNG flag; empty data starts at 0 and
    // skips the loop.
    for (std::size_t i = data.empty() ? 0 : 1; i < data.size(); ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    // The last word needs no zero byte after it, so empty data or a closing zero adds an empty
    // word: 01 'a' 00 gives "camera-rescue", "a" and "". The parser therefore gets at least one
    // word after the program name.
    words.push_back(word);
    const camera_rescue::ParsedCommandLine parsed = camera_rescue::parse_command_line(words, png);
    if (parsed.options) {
        const camera_rescue::Options& o = *parsed.options;
        FUZZ_CHECK(!o.paths.empty(), "a run has paths");
        FUZZ_CHECK(o.jobs >= 0 && o.jobs <= camera_rescue::max_jobs, "workers in range");
        FUZZ_CHECK(png || !o.png, "PNG only where the build has it");
        FUZZ_CHECK(parsed.out.empty() && parsed.err.empty(), "a run says nothing yet");
    } else if (parsed.exit_status == 0) {
        // The version text depends on the PNG flag, so it must be built with the same value the
        // parser was given.
        FUZZ_CHECK(parsed.out == camera_rescue::help_text() ||
                       parsed.out == camera_rescue::version_text(png),
                   "help or version");
    } else {
        FUZZ_CHECK(parsed.exit_status == 2, "a usage error");
        FUZZ_CHECK(parsed.err.starts_with("camera-rescue: ") && parsed.err.ends_with("information.\n"),
                   "a usage error says so");
    }
}

// The first byte picks the name by its remainder, so 7 gives "p.png"; the bytes after it are the
// file. Only a verdict of "whole" is checked further, a refusal passes unexamined.
void picture(std::span<const std::uint8_t> data) {
    static constexpr std::string_view names[] = {"p.tga", "p.bmp", "p.png", "p.jpg", "p.txt"};
    const std::string_view name = names[data.empty() ? 0 : data[0] % 5];
    const std::span<const std::uint8_t> file = data.empty() ? data : data.subspan(1);
    // Both lengths are capped at the file's size because first() and last() must not ask for more
    // than the span holds. In a short file head and tail overlap.
    const std::span<const std::uint8_t> head = file.first(std::min<std::size_t>(file.size(), 54));
    const std::size_t tail_bytes =
        std::min<std::size_t>(file.size(), camera_rescue::whole_picture_tail_bytes);
    const bool whole = camera_rescue::is_whole_picture(name, head, file.size(),
                                                       file.last(tail_bytes));
    if (!whole) return;
    FUZZ_CHECK(name != "p.txt", "only pictures are whole");
    if (name == "p.png") {
        // 20 bytes are the 8 of the signature and the 12 of an IEND chunk, whose type starts 8
        // bytes before the end. The size test comes first so that the subtraction cannot wrap.
        FUZZ_CHECK(file.size() >= 20 && file[0] == 0x89 && file[file.size() - 8] == 'I',
                   "signature and IEND");
    }
    if (name == "p.jpg") {
        FUZZ_CHECK(file[0] == 0xFF && file[1] == 0xD8, "SOI first");
    }
    if (name == "p.tga" || name == "p.bmp") {
        FUZZ_CHECK(file.size() >= 18, "a header");
    }
}

void shown(std::span<const std::uint8_t> data) {
    const std::string name(data.begin(), data.end());
    const std::string text = camera_rescue::shown_name(name);
    FUZZ_CHECK(terminal_safe(text), "no control character or broken UTF-8 shown");
    if (terminal_safe(name)) {
        FUZZ_CHECK(text == name, "a plain name as it is");
    } else {
        FUZZ_CHECK(text.size() >= name.size() + 2, "quoted");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The empty input has already returned, so size - 1 cannot wrap.
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: command_line(rest); break;
    case 1: picture(rest); break;
    default: shown(rest); break;
    }
    return 0;
}
