/*
 * Turns plan entries and their totals into text: CSV rows, readable blocks, the progress line and
 * the closing summary. Nothing is printed here; the functions return strings, and the tally
 * collects lines until the summary is asked for. Names and messages meant for a terminal pass
 * through an escaping step built on a UTF-8 check, while CSV cells have quoting rules of their
 * own. Camera data is first made into short texts, which the CSV rows and the readable blocks
 * share. Entries have to be added to the tally before the summary is built from it, and the
 * headers have to keep the column order of their rows.
 */
#include "rescue_texts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "radc_file.hpp"

namespace camera_rescue {
namespace {

// Rounds to whole seconds before splitting, so that a carry reaches the minutes: 59.6 gives 60 and
// "1:00", not "0:60". From an hour on there are three parts: 3725 gives "1:02:05".
std::string clock_text(double seconds) {
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// The length of the character that starts at `at`, and whether a terminal shows it as it is:
// false for the C0 controls and DEL, the C1 controls (U+0080 to U+009F, which terminals take
// for escape sequences), the line and paragraph separators U+2028 and U+2029, and each byte
// that does not begin a character of valid UTF-8 (a stray continuation byte, a character cut
// short, an overlong form, a surrogate, beyond U+10FFFF), which is a unit of its own.
struct Unit {
    // At least 1, for bad bytes too, so a loop that adds it moves on.
    std::size_t length;
    bool shown;
};

// `at` has to be inside the text, since the lead byte is read without a test. The bytes E2 82 AC
// give {3, true}; a lone C3 at the end gives {1, false}.
Unit unit_at(std::string_view text, std::size_t at) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and fail
    // the range tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, lead >= 0x20 && lead != 0x7F};
    // The second byte's range for each lead byte; the further bytes are 0x80 to 0xBF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // Leads 0x80 to 0xC1 and 0xF5 to 0xFF match no branch and keep length 0. C0 and C1 are among
    // them because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (lead == 0xE0) low = 0xA0;   // below: overlong
    if (lead == 0xED) high = 0x9F;  // above: surrogates
    if (lead == 0xF0) low = 0x90;   // below: overlong
    if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
    // The order matters: the second byte is read only once the lead is known to be good and the
    // whole character is known to fit in the text.
    if (length == 0 || at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return {1, false};
    // A bad later byte makes only the lead a unit of its own; the caller goes on at the very next
    // byte. E2 82 41 gives two units not shown and then a normal "A".
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return {1, false};
    // C2 80 to C2 9F encode U+0080 to U+009F; the second byte is already known to be 0x80 or more.
    const bool c1 = lead == 0xC2 && byte(at + 1) <= 0x9F;
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. The third byte can be read, as a lead of E2 has
    // passed the length test for three bytes.
    const bool separator =
        lead == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9);
    return {length, !c1 && !separator};
}

// True for an empty text, so an empty name or message comes back empty, without quotes.
bool all_shown(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Unit unit = unit_at(text, at);
        if (!unit.shown) return false;
        at += unit.length;
    }
    return true;
}

// Each run of characters that are not shown as they are, as $'...' with C escapes; calls
// `shown_run(from, to)` for the runs between them.
template <typename ShownRun>
std::string with_escapes(std::string_view text, ShownRun shown_run) {
    // The text is cut into runs that are by turns shown and not shown. With shown_name, a,
    // newline, b becomes 'a'$'\n''b', which a POSIX-like shell with $'...' reads back as one word.
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const bool shown = unit_at(text, at).shown;
        // The first unit has the same `shown` as the run it starts, so `end` moves past `at` at
        // least once and the outer loop comes to an end.
        std::size_t end = at;
        while (end < text.size()) {
            const Unit unit = unit_at(text, end);
            if (unit.shown != shown) break;
            end += unit.length;
        }
        if (shown) {
            out += shown_run(at, end);
            at = end;
            continue;
        }
        out += "$'";
        // Goes byte by byte, not by character: U+0085 comes out as \302\205. A quote or a
        // backslash is a shown character, so neither can turn up in this run and need an escape.
        for (std::size_t i = at; i < end; ++i) {
            switch (text[i]) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\v': out += "\\v"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                char octal[8];
                // The cast keeps the value within 0 to 255, thus three octal digits: ESC is \033.
                // A negative char would be widened to int and print far more digits.
                std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(text[i]));
                out += octal;
            }
            }
        }
        out += '\'';
        at = end;
    }
    return out;
}

}  // namespace

// Makes one CSV cell, with quotes only where needed. Other control characters stay as they are:
// the cell holds the name's own bytes, not the terminal form of shown_name.
std::string csv_field(const std::string& text) {
    // What a spreadsheet would read as the start of a formula.
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    // Spaces at either end are quoted as well, since some readers trim cells without quotes.
    const bool quote = formula || text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    // The apostrophe goes inside the quotes and becomes part of the cell, so that a spreadsheet
    // takes it as text: =1+2 is written as "'=1+2". A program that reads the report back gets the
    // apostrophe too.
    std::string quoted = formula ? "\"'" : "\"";
    for (char c : text) {
        // A quote inside a quoted cell is doubled: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A name with only shown characters is returned bare, even with spaces or quotes in it; quoting
// starts only when some character needs an escape.
std::string shown_name(std::string_view name) {
    if (all_shown(name)) return std::string(name);
    // Runs of characters shown as they are in '...' (a quote as '\''), the others in $'...'.
    return with_escapes(name, [name](std::size_t from, std::size_t to) {
        std::string run = "'";
        for (std::size_t i = from; i < to; ++i) {
            // Nothing can be escaped inside '...', so the quotes are closed, \' is added and they
            // are opened again: it's becomes 'it'\''s'.
            if (name[i] == '\'') run += "'\\''";
            else run += name[i];
        }
        return run + "'";
    });
}

// For messages, not names: the shown runs are copied without quotes and only the rest becomes
// $'...'. The result holds shown characters only, so a second pass would change nothing.
std::string shown_text(std::string_view text) {
    if (all_shown(text)) return std::string(text);
    return with_escapes(text, [text](std::size_t from, std::size_t to) {
        return std::string(text.substr(from, to - from));
    });
}

// The columns have to stay in the order report_row writes them, and camera_columns has to name the
// seven fields of camera_fields.
std::string report_header() {
    return "path,kind,output,result,reason,milliseconds," + std::string(camera_columns) + ",missing\n";
}

// The camera fields are joined in as they come: camera_fields has already quoted each cell, and
// quoting the result again would turn its seven cells into one.
std::string report_row(const PlanEntry& entry) {
    char milliseconds[32];
    std::snprintf(milliseconds, sizeof milliseconds, "%.3f", entry.milliseconds);
    return csv_field(entry.path) + ',' + csv_field(std::string(kind_name(entry.kind))) + ',' +
           csv_field(entry.output) + ',' + csv_field(std::string(result_name(entry.result))) + ',' +
           csv_field(entry.reason) + ',' + milliseconds + ',' +
           camera_fields(entry.camera, conversion_kind(entry.kind)) + ',' + csv_field(entry.incomplete) +
           "\n";
}

namespace {

// A value with at most one decimal, without a trailing ".0": 37, 2.5.
std::string one_decimal(double value) {
    // Rounds to one decimal before the ending is looked at, so 36.98 becomes "37.0" and then "37".
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string s = text;
    if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
}

// Divides as double, since whole-number division would make an exposure of 1/60 zero. Expects a
// denominator other than 0.
double value_of(const kdc::Rational& r) {
    return static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
}

}  // namespace

// A value the file does not record stays an empty text. info_block then leaves its line out, and
// camera_fields writes an empty cell.
CameraTexts camera_texts(const kdc::CameraData& data, conversion::CameraKind kind) {
    CameraTexts t;
    t.camera = data.model.empty() ? data.make : data.model;
    if (!data.taken.empty()) {
        t.taken = data.taken;
        // Positions 4 and 7 hold the separators of the date: 1998:07:04 12:30:00 becomes
        // 1998-07-04 12:30:00. A text that is not empty has to have at least eight characters
        // here.
        t.taken[4] = t.taken[7] = '-';
        if (conversion::clock_not_set(kind, data)) t.taken += " (clock not set)";
    }
    // A zero numerator is treated as not recorded; it also keeps 1 / seconds below from dividing
    // by zero.
    if (data.exposure && data.exposure->numerator != 0) {
        const double seconds = value_of(*data.exposure);
        // Below one second the nearest whole fraction is given: 0.3 s has the inverse 3.33, which
        // rounds to "1/3 s". From one second on it is the value itself, such as "2.5 s".
        t.exposure = seconds < 1 ? "1/" + one_decimal(std::round(1 / seconds)) + " s"
                                 : one_decimal(seconds) + " s";
    }
    if (data.aperture && data.aperture->numerator != 0) t.aperture = "f/" + one_decimal(value_of(*data.aperture));
    if (data.focal_length && data.focal_length->numerator != 0)
        t.focal_length = one_decimal(value_of(*data.focal_length)) + " mm";
    if (data.flash) {
        const unsigned flash = *data.flash;
        // The bits of the Exif Flash tag: 0x20 says that the camera has no flash, and then the
        // other bits are not looked at.
        if ((flash & 0x20) != 0) {
            t.flash = "no flash";
        } else {
            t.flash = (flash & 1) != 0 ? "fired" : "did not fire";
            static constexpr const char* modes[] = {"", " (on)", " (off)", " (auto)"};
            // Bits 3 and 4 hold the mode, and the mask keeps the index within the four texts. 0x19
            // has bit 0 set and mode 3: "fired (auto)"; 0x10 gives "did not fire (off)".
            t.flash += modes[(flash >> 3) & 3];
        }
    }
    // Tests whether a number is there, not its value: a recorded 0 is written as "0".
    if (data.frame_number) t.frame_number = std::to_string(*data.frame_number);
    return t;
}

std::string camera_fields(const std::optional<kdc::CameraData>& data, conversion::CameraKind kind) {
    // Six commas are seven empty cells, so the columns after them stay in place.
    if (!data) return ",,,,,,";
    const CameraTexts t = camera_texts(*data, kind);
    std::string fields;
    for (const std::string* field : {&t.camera, &t.taken, &t.exposure, &t.aperture,
                                     &t.focal_length, &t.flash, &t.frame_number}) {
        // A comma goes before each field but the first. Testing only for empty `fields` would lose
        // the comma after an empty camera name and move the later cells one column to the left.
        if (!fields.empty() || field != &t.camera) fields += ',';
        fields += csv_field(*field);
    }
    return fields;
}

namespace {

// The picture's width and height: a DC20 file's as pelgrane makes it, a DC120 file's as its
// header records it; 0 when unknown, and for a link that leads to no file.
std::pair<std::uint32_t, std::uint32_t> picture_size(const PlanEntry& entry) {
    // Comes first because such an entry's kind is only a guess from its name, which must not lead
    // to the fixed sizes below.
    if (entry.leads_nowhere) return {0, 0};
    if (entry.kind == Kind::dc20 && entry.result != Result::unknown_length) return {496, 375};
    // The picture made of them, whatever the file declares.
    if (entry.kind == Kind::dc50 || entry.kind == Kind::dc40)
        return {conversion::radc::picture_width, conversion::radc::picture_height};
    if (entry.camera) return {entry.camera->picture_width, entry.camera->picture_height};
    return {0, 0};
}

// The kind for --info: a link that leads to no file has only the kind its name gives.
std::string info_kind(const PlanEntry& entry) {
    // An empty kind name stays empty, without the addition, so that info_block leaves the line
    // out.
    const std::string kind(kind_name(entry.kind));
    return entry.leads_nowhere && !kind.empty() ? kind + " (by its name)" : kind;
}

}  // namespace

std::string info_block(const PlanEntry& entry) {
    std::string block = shown_name(entry.path) + "\n";
    // Skips empty values, so callers pass on what they have without a test. The labels are padded
    // to one width to line up the values.
    const auto line = [&block](const char* label, const std::string& value) {
        if (!value.empty()) block += std::string("  ") + label + value + "\n";
    };
    line("Kind:         ", info_kind(entry));
    if (!entry.leads_nowhere) line("Size:         ", std::to_string(entry.length) + " bytes");
    if (const auto [width, height] = picture_size(entry); width != 0 && height != 0)
        line("Picture:      ", std::to_string(width) + " x " + std::to_string(height));
    // After a failure or an unknown length the reason takes the place of the note; the two are not
    // shown together.
    if (entry.result == Result::unknown_length || entry.result == Result::failed)
        line("Note:         ", shown_text(entry.reason));
    else line("Note:         ", shown_text(entry.note));
    // With no file behind the link there is no header to speak of, so the block ends before the
    // camera data. The blank line parts it from the next block.
    if (entry.leads_nowhere) return block + "\n";
    if (entry.kind == Kind::dc20) line("Camera data:  ", "none (DC20 files record none)");
    else if (!entry.camera) line("Camera data:  ", "none (the header is damaged)");
    if (entry.camera) {
        const CameraTexts t = camera_texts(*entry.camera, conversion_kind(entry.kind));
        line("Camera:       ", t.camera);
        line("Taken:        ", t.taken);
        line("Exposure:     ", t.exposure);
        line("Aperture:     ", t.aperture);
        line("Focal length: ", t.focal_length);
        line("Flash:        ", t.flash);
        line("Frame number: ", t.frame_number);
    }
    return block + "\n";
}

std::string info_header() {
    return "path,kind,size,picture width,picture height," + std::string(camera_columns) + "\n";
}

std::string info_row(const PlanEntry& entry) {
    const auto [width, height] = picture_size(entry);
    // A size of 0 means unknown and leaves the cell empty, whereas a file length of 0 is written
    // as "0".
    const auto number = [](std::uint32_t n) { return n == 0 ? std::string() : std::to_string(n); };
    return csv_field(entry.path) + ',' + csv_field(info_kind(entry)) + ',' +
           (entry.leads_nowhere ? std::string() : std::to_string(entry.length)) + ',' +
           number(width) + ',' + number(height) + ',' +
           camera_fields(entry.camera, conversion_kind(entry.kind)) + "\n";
}

// With 30 of 120 files done in 10 seconds: "30/120 files, 3.0 files/s, 0:10 elapsed, 0:30 left".
std::string progress_text(std::size_t done, std::size_t total,
                          std::chrono::duration<double> elapsed) {
    // Also keeps `total - done` below from wrapping round to a huge number, as both are unsigned.
    total = std::max(total, done);  // a file that appeared after the count
    const double seconds = elapsed.count();
    // Stays 0 until some time has passed and a file is done; the time left is then "--:--" instead
    // of a division by zero.
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string text = std::to_string(done) + "/" + std::to_string(total) + " files";
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, ", %.1f files/s", rate);
    text += rate_text;
    text += ", " + clock_text(seconds) + " elapsed, ";
    text += rate > 0 ? clock_text(static_cast<double>(total - done) / rate) + " left" : "--:-- left";
    return text;
}

// To be called once for each entry, when its result is known: a second call would count it twice.
// The lines are escaped and laid out here, and summary_text only puts headings above them.
void Tally::add(const PlanEntry& entry) {
    if (entry.counted) ++done_counted;
    switch (entry.result) {
    case Result::converted:
    case Result::would_convert:
        // A dry run shares this case, so its summary shows the same counts by kind, but `written`
        // grows only for pictures really made.
        if (entry.result == Result::converted) ++written;
        // The places in `converted` are fixed: summary_text reads them by the same numbers, so a
        // new kind has to be added in both.
        if (entry.kind == Kind::dc20) ++converted[0];
        if (entry.kind == Kind::dc120_plain) ++converted[1];
        if (entry.kind == Kind::dc120_jpeg) ++converted[2];
        if (entry.kind == Kind::dc50) ++converted[3];
        if (entry.kind == Kind::dc40) ++converted[4];
        if (entry.replaces_incomplete) replaced_lines += "  " + shown_name(entry.output) + "\n";
        if (!entry.incomplete.empty()) {
            ++incomplete;
            incomplete_lines += "  " + shown_name(entry.path) + ": " + entry.incomplete + "\n";
        }
        if (entry.result == Result::converted && entry.camera &&
            conversion::clock_not_set(conversion_kind(entry.kind), *entry.camera))
            ++clock_not_set;
        break;
    case Result::already_converted: ++already; break;
    case Result::not_camera:
        ++not_camera;
        // Files met on the walk are only counted; one the user named gets a line that says why
        // nothing came of it.
        if (entry.named) {
            ++not_camera_named;
            not_camera_lines += "  " + shown_name(entry.path) + ": " +
                                shown_text(entry.reason.empty() ? "not a camera file" : entry.reason) + "\n";
        }
        break;
    case Result::unknown_length:
        ++unknown;
        unknown_lines += "  " + shown_name(entry.path) + ": " + shown_text(entry.reason) + "\n";
        break;
    case Result::failed:
        ++failed;
        if (!entry.unwritable_folder.empty()) {
            // Failures from one folder are gathered into one item with a count, so that a
            // read-only folder of 500 files gives one line and not 500. The reason kept is that of
            // the first file; `failed` still counts each.
            const auto same = std::find_if(unwritable.begin(), unwritable.end(), [&](const Unwritable& u) {
                return u.folder == entry.unwritable_folder;
            });
            if (same != unwritable.end()) ++same->files;
            else unwritable.push_back({entry.unwritable_folder, entry.reason, 1});
        } else {
            failure_lines +=
                "  " + shown_name(entry.path) + ": " + shown_text(entry.reason) + "\n";
        }
        break;
    case Result::other_camera:
        ++other_kodak;
        if (entry.named) ++other_named;
        other_lines += "  " + shown_name(entry.path) + ": " + shown_text(entry.reason) +
                       (entry.named ? " (named on the command line: only DC20, DC120, DC50 and DC40 "
                                      "files can be converted)\n"
                                    : "\n");
        break;
    // Not finished yet, so there is no result to count.
    case Result::to_convert: break;
    }
}

namespace {

// A line of the summary's counts: the label, then the number in the column after the longest
// label.
std::string count_line(std::string_view label, std::size_t count, const std::string& more = {}) {
    constexpr std::size_t column = 21;  // "Incomplete pictures: "
    std::string line(label);
    // Pads to 21 characters: "Failed:" gets 14 spaces. A label too long for the column still has
    // one space before its number.
    line.resize(std::max(column, line.size() + 1), ' ');
    return line + std::to_string(count) + more + "\n";
}

}  // namespace

std::string looked_for_text() {
    std::string text;
    for (std::size_t i = 0; i < conversion::camera_files.size(); ++i) {
        const conversion::CameraFiles& files = conversion::camera_files[i];
        // Joins as in a sentence: three items read "A, B and C".
        if (i > 0) text += i + 1 == conversion::camera_files.size() ? " and " : ", ";
        text += std::string(files.camera) + " files (";
        for (std::size_t e = 0; e < files.extensions.size(); ++e)
            text += (e > 0 ? " " : "") + std::string(files.extensions[e]);
        text += ")";
    }
    return text + ", in any letter case";
}

std::string pictures_line(const std::string& out_folder) {
    return out_folder.empty() ? "Pictures are beside their camera files\n"
                              : "Pictures are in " + shown_name(out_folder) + "\n";
}

std::string stopped_text(int signal_number, std::size_t pictures) {
    // Plain numbers, since the console handler on Windows passes 2 for Ctrl-C and Ctrl-Break as
    // well.
    const std::string how = signal_number == 2    ? "Ctrl-C"
                            : signal_number == 15 ? "asked to end"
                                                  : "signal " + std::to_string(signal_number);
    return "stopped (" + how + ") after " + std::to_string(pictures) +
           (pictures == 1 ? " picture" : " pictures") + "; run the same command again to continue";
}

// First the counts, then a section for each list that has something in it. Some counts are shown
// even at 0, while incomplete pictures and other Kodak cameras appear only when there are any.
std::string summary_text(const Tally& tally, bool dry_run, bool keep_camera_date) {
    std::size_t converted = 0;
    for (std::size_t n : tally.converted) converted += n;
    std::string kinds = " (DC20 " + std::to_string(tally.converted[0]) + ", DC120 uncompressed " +
                        std::to_string(tally.converted[1]) + ", DC120 compressed " +
                        std::to_string(tally.converted[2]);
    // The DC50 and DC40 where a run had any: a card of the two first cameras reads as before.
    if (tally.converted[3] > 0) kinds += ", DC50 " + std::to_string(tally.converted[3]);
    if (tally.converted[4] > 0) kinds += ", DC40 " + std::to_string(tally.converted[4]);
    std::string text;
    // The bracket is closed only here, after the DC50 and DC40 parts that may have been added.
    text += count_line(dry_run ? "Would convert:" : "Converted:", converted, kinds + ")");
    if (tally.incomplete > 0) text += count_line("Incomplete pictures:", tally.incomplete);
    text += count_line("Already converted:", tally.already);
    text += count_line("Not camera files:", tally.not_camera);
    text += count_line("No picture data:", tally.unknown);
    text += count_line("Failed:", tally.failed);
    if (tally.other_kodak > 0) text += count_line("Other Kodak cameras:", tally.other_kodak);
    // Files that are not camera files are left out of the sum on purpose: a folder full of other
    // files still gets the hint about what was looked for.
    if (converted + tally.already + tally.unknown + tally.failed + tally.other_kodak == 0)
        text += "\nNo camera files found. Looked for " + looked_for_text() + ".\n";
    if (!tally.incomplete_lines.empty())
        text += "\nIncomplete pictures (the missing part is plain grey):\n" + tally.incomplete_lines;
    // Only pictures really converted are counted here, so a dry run does not print this paragraph.
    if (tally.clock_not_set > 0)
        text += "\n" + std::to_string(tally.clock_not_set) +
                (tally.clock_not_set == 1 ? " picture" : " pictures") +
                (keep_camera_date
                     ? ": the camera's clock was not set; their date taken is written as the "
                       "camera recorded it (--camera-date keep)\n"
                     : ": the camera's clock was not set; their date taken is left out, the file "
                       "dates are kept\n");
    if (!tally.not_camera_lines.empty())
        text += "\nNamed on the command line, not camera files:\n" + tally.not_camera_lines;
    if (!tally.other_lines.empty())
        text += "\nOther Kodak cameras (not converted):\n" + tally.other_lines;
    if (!tally.failure_lines.empty()) text += "\nFailed files:\n" + tally.failure_lines;
    if (!tally.unwritable.empty()) {
        text += "\nFolders where no picture can be written (give --out DIR to write the pictures "
                "elsewhere):\n";
        for (const Tally::Unwritable& u : tally.unwritable)
            text += "  " + shown_name(u.folder) + ": " + shown_text(u.reason) + ", " +
                    std::to_string(u.files) + (u.files == 1 ? " file\n" : " files\n");
    }
    if (tally.unknown > 0)
        text += "\nNot converted, cut short before any picture data:\n" + tally.unknown_lines;
    if (!tally.replaced_lines.empty())
        text += std::string(dry_run ? "\nIncomplete pictures to replace:\n"
                                    : "\nIncomplete pictures replaced:\n") +
                tally.replaced_lines;
    return text;
}

}  // namespace camera_rescue
