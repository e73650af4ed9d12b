#include "rescue_texts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace camera_rescue {
namespace {

std::string clock_text(double seconds) {
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string csv_field(const std::string& text) {
    // What a spreadsheet would read as the start of a formula.
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    const bool quote = formula || text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    std::string quoted = formula ? "\"'" : "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string shown_name(std::string_view name) {
    if (std::none_of(name.begin(), name.end(), [](char c) { return is_control(static_cast<unsigned char>(c)); }))
        return std::string(name);
    // Runs of ordinary characters in '...' (a quote as '\''), runs of control characters in
    // $'...' with C escapes.
    std::string shown;
    std::size_t at = 0;
    while (at < name.size()) {
        const bool control = is_control(static_cast<unsigned char>(name[at]));
        std::size_t end = at;
        while (end < name.size() && is_control(static_cast<unsigned char>(name[end])) == control) ++end;
        if (control) {
            shown += "$'";
            for (std::size_t i = at; i < end; ++i) {
                switch (name[i]) {
                case '\a': shown += "\\a"; break;
                case '\b': shown += "\\b"; break;
                case '\t': shown += "\\t"; break;
                case '\n': shown += "\\n"; break;
                case '\v': shown += "\\v"; break;
                case '\f': shown += "\\f"; break;
                case '\r': shown += "\\r"; break;
                default: {
                    char octal[8];
                    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(name[i]));
                    shown += octal;
                }
                }
            }
            shown += '\'';
        } else {
            shown += '\'';
            for (std::size_t i = at; i < end; ++i) {
                if (name[i] == '\'') shown += "'\\''";
                else shown += name[i];
            }
            shown += '\'';
        }
        at = end;
    }
    return shown;
}

std::string report_header() {
    return "path,kind,output,result,reason,milliseconds," + std::string(camera_columns) + "\n";
}

std::string report_row(const PlanEntry& entry) {
    char milliseconds[32];
    std::snprintf(milliseconds, sizeof milliseconds, "%.3f", entry.milliseconds);
    return csv_field(entry.path) + ',' + csv_field(std::string(kind_name(entry.kind))) + ',' +
           csv_field(entry.output) + ',' + csv_field(std::string(result_name(entry.result))) + ',' +
           csv_field(entry.reason) + ',' + milliseconds + ',' + camera_fields(entry.camera) + "\n";
}

namespace {

// A value with at most one decimal, without a trailing ".0": 37, 2.5.
std::string one_decimal(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string s = text;
    if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
}

double value_of(const kdc::Rational& r) {
    return static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
}

}  // namespace

CameraTexts camera_texts(const kdc::CameraData& data) {
    CameraTexts t;
    t.camera = data.model.empty() ? data.make : data.model;
    if (!data.taken.empty()) {
        t.taken = data.taken;
        t.taken[4] = t.taken[7] = '-';
    }
    if (data.exposure && data.exposure->numerator != 0) {
        const double seconds = value_of(*data.exposure);
        t.exposure = seconds < 1 ? "1/" + one_decimal(std::round(1 / seconds)) + " s"
                                 : one_decimal(seconds) + " s";
    }
    if (data.aperture && data.aperture->numerator != 0) t.aperture = "f/" + one_decimal(value_of(*data.aperture));
    if (data.focal_length && data.focal_length->numerator != 0)
        t.focal_length = one_decimal(value_of(*data.focal_length)) + " mm";
    if (data.flash) {
        const unsigned flash = *data.flash;
        if ((flash & 0x20) != 0) {
            t.flash = "no flash";
        } else {
            t.flash = (flash & 1) != 0 ? "fired" : "did not fire";
            static constexpr const char* modes[] = {"", " (on)", " (off)", " (auto)"};
            t.flash += modes[(flash >> 3) & 3];
        }
    }
    if (data.frame_number) t.frame_number = std::to_string(*data.frame_number);
    return t;
}

std::string camera_fields(const std::optional<kdc::CameraData>& data) {
    if (!data) return ",,,,,,";
    const CameraTexts t = camera_texts(*data);
    std::string fields;
    for (const std::string* field : {&t.camera, &t.taken, &t.exposure, &t.aperture,
                                     &t.focal_length, &t.flash, &t.frame_number}) {
        if (!fields.empty() || field != &t.camera) fields += ',';
        fields += csv_field(*field);
    }
    return fields;
}

namespace {

// The picture's width and height: a DC20 file's as pelgrane makes it, a DC120 file's as its
// header records it; 0 when unknown.
std::pair<std::uint32_t, std::uint32_t> picture_size(const PlanEntry& entry) {
    if (entry.kind == Kind::dc20 && entry.result != Result::unknown_length) return {496, 375};
    if (entry.camera) return {entry.camera->picture_width, entry.camera->picture_height};
    return {0, 0};
}

}  // namespace

std::string info_block(const PlanEntry& entry) {
    std::string block = shown_name(entry.path) + "\n";
    const auto line = [&block](const char* label, const std::string& value) {
        if (!value.empty()) block += std::string("  ") + label + value + "\n";
    };
    line("Kind:         ", std::string(kind_name(entry.kind)));
    line("Size:         ", std::to_string(entry.length) + " bytes");
    if (const auto [width, height] = picture_size(entry); width != 0 && height != 0)
        line("Picture:      ", std::to_string(width) + " x " + std::to_string(height));
    if (entry.result == Result::unknown_length || entry.result == Result::failed)
        line("Note:         ", entry.reason);
    if (entry.kind == Kind::dc20) line("Camera data:  ", "none (DC20 files record none)");
    else if (!entry.camera) line("Camera data:  ", "none (the header is damaged)");
    if (entry.camera) {
        const CameraTexts t = camera_texts(*entry.camera);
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
    const auto number = [](std::uint32_t n) { return n == 0 ? std::string() : std::to_string(n); };
    return csv_field(entry.path) + ',' + csv_field(std::string(kind_name(entry.kind))) + ',' +
           std::to_string(entry.length) + ',' + number(width) + ',' + number(height) + ',' +
           camera_fields(entry.camera) + "\n";
}

std::string progress_text(std::size_t done, std::size_t total,
                          std::chrono::duration<double> elapsed) {
    total = std::max(total, done);  // a file that appeared after the count
    const double seconds = elapsed.count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string text = std::to_string(done) + "/" + std::to_string(total) + " files";
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, ", %.1f files/s", rate);
    text += rate_text;
    text += ", " + clock_text(seconds) + " elapsed, ";
    text += rate > 0 ? clock_text(static_cast<double>(total - done) / rate) + " left" : "--:-- left";
    return text;
}

void Tally::add(const PlanEntry& entry) {
    if (entry.counted) ++done_counted;
    switch (entry.result) {
    case Result::converted:
    case Result::would_convert:
        if (entry.result == Result::converted) ++written;
        if (entry.kind == Kind::dc20) ++converted[0];
        if (entry.kind == Kind::dc120_plain) ++converted[1];
        if (entry.kind == Kind::dc120_jpeg) ++converted[2];
        if (entry.replaces_incomplete) replaced_lines += "  " + shown_name(entry.output) + "\n";
        break;
    case Result::already_converted: ++already; break;
    case Result::not_camera: ++not_camera; break;
    case Result::unknown_length:
        ++unknown;
        unknown_lines += "  " + shown_name(entry.path) + ": " + std::to_string(entry.length) + " bytes\n";
        break;
    case Result::failed:
        ++failed;
        if (!entry.unwritable_folder.empty()) {
            const auto same = std::find_if(unwritable.begin(), unwritable.end(), [&](const Unwritable& u) {
                return u.folder == entry.unwritable_folder;
            });
            if (same != unwritable.end()) ++same->files;
            else unwritable.push_back({entry.unwritable_folder, entry.reason, 1});
        } else {
            failure_lines += "  " + shown_name(entry.path) + ": " + entry.reason + "\n";
        }
        break;
    case Result::other_camera:
        ++other_kodak;
        if (entry.named) ++other_named;
        other_lines += "  " + shown_name(entry.path) + ": " + entry.reason +
                       (entry.named ? " (named on the command line: only DC20 and DC120 files can "
                                      "be converted)\n"
                                    : "\n");
        break;
    case Result::to_convert: break;
    }
}

std::string summary_text(const Tally& tally, bool dry_run) {
    const std::size_t converted = tally.converted[0] + tally.converted[1] + tally.converted[2];
    std::string text;
    text += (dry_run ? "Would convert:      " : "Converted:          ") + std::to_string(converted) +
            " (DC20 " + std::to_string(tally.converted[0]) + ", DC120 uncompressed " +
            std::to_string(tally.converted[1]) + ", DC120 compressed " +
            std::to_string(tally.converted[2]) + ")\n";
    text += "Already converted:  " + std::to_string(tally.already) + "\n";
    text += "Not camera files:   " + std::to_string(tally.not_camera) + "\n";
    text += "Unknown length:     " + std::to_string(tally.unknown) + "\n";
    text += "Failed:             " + std::to_string(tally.failed) + "\n";
    if (tally.other_kodak > 0)
        text += "Other Kodak cameras: " + std::to_string(tally.other_kodak) + "\n";
    if (!tally.other_lines.empty())
        text += "\nOther Kodak cameras (not converted):\n" + tally.other_lines;
    if (!tally.failure_lines.empty()) text += "\nFailed files:\n" + tally.failure_lines;
    if (!tally.unwritable.empty()) {
        text += "\nFolders where no picture can be written (give --out DIR to write the pictures "
                "elsewhere):\n";
        for (const Tally::Unwritable& u : tally.unwritable)
            text += "  " + shown_name(u.folder) + ": " + u.reason + ", " + std::to_string(u.files) +
                    (u.files == 1 ? " file\n" : " files\n");
    }
    if (tally.unknown > 0)
        text += "\nNot converted, the length of no DC20 layout:\n" + tally.unknown_lines;
    if (!tally.replaced_lines.empty())
        text += std::string(dry_run ? "\nIncomplete pictures to replace:\n"
                                    : "\nIncomplete pictures replaced:\n") +
                tally.replaced_lines;
    return text;
}

}  // namespace camera_rescue
