/*
 * Turns the words of a command line into checked options, a text to print, or a usage error with
 * exit status 2. parse_command_line walks the words once, looks each option up in one table and
 * has apply() store its value in a Reading. Checks that need more than one option wait until the
 * walk is over, so --quality may come before the --format it depends on. Only a command line that
 * passes them all gets its options member set; help, version and errors leave it unset. What the
 * build can decode and write decides the default format and some refusals.
 */
#include "rescue_options.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "compressed_picture.hpp"
#include "conversion.hpp"
#include "options.hpp"  // pelgrane's

namespace camera_rescue {
namespace {

// Ties a row of option_names to its case in apply(): a new option needs an enumerator, a row and a
// case, and a line in help_text().
enum class Id {
    jobs, out, format, png, quality, camera_jpeg, camera_date, classic, dc20, force, dry_run, report,
    quiet, info, help, version
};

struct OptionName {
    Id id;
    const char* long_name;
    char short_name;  // 0: none
    // When false, a value given with '=' is a usage error; when true, the following word is taken
    // if none is attached.
    bool takes_value;
};

// Long names stand without their dashes. Short letters must stay unique, since find_short() stops
// at the first row that has the letter.
constexpr OptionName option_names[] = {
    {Id::jobs, "jobs", 'j', true},        {Id::out, "out", 'o', true},
    {Id::format, "format", 0, true},      {Id::png, "png", 0, false},
    {Id::quality, "quality", 0, true},
    {Id::camera_jpeg, "camera-jpeg", 0, false}, {Id::camera_date, "camera-date", 0, true},
    {Id::classic, "classic", 0, false},
    {Id::dc20, "dc20", 0, true},          {Id::force, "force", 0, false},
    {Id::dry_run, "dry-run", 0, false},   {Id::report, "report", 0, true},
    {Id::quiet, "quiet", 'q', false},     {Id::info, "info", 0, false},
    {Id::help, "help", 'h', false},
    {Id::version, "version", 'V', false},
};

// Messages come in without the program's name or a line end; both are added here.
std::string usage_error(const std::string& message) {
    return "camera-rescue: " + message + "\nTry 'camera-rescue --help' for more information.\n";
}

// The long option a word names: an exact name, or the only one that begins with it.
const OptionName* find_long(std::string_view name, bool& ambiguous) {
    ambiguous = false;
    const OptionName* found = nullptr;
    // "--form" finds only format, while "--for" begins both format and force and so is ambiguous.
    // The scan goes on after a first match because a later row may match too.
    for (const OptionName& option : option_names) {
        const std::string_view full = option.long_name;
        if (full == name) return &option;
        if (full.starts_with(name)) {
            if (found != nullptr) ambiguous = true;
            found = &option;
        }
    }
    return ambiguous ? nullptr : found;
}

const OptionName* find_short(char letter) {
    for (const OptionName& option : option_names)
        if (option.short_name == letter) return &option;
    return nullptr;
}

// The options as they are read, before the checks that need all of them.
struct Reading {
    Options options;
    // The values of all --dc20 options, each with a space before it: "-v0.45" and then "-o1" give
    // " -v0.45 -o1".
    std::string dc20_words;
    bool dc20_given = false;
    std::string format = "";  // as given; empty: the default
    // The option that set the format last, --png or --format, so that a refusal found after the
    // walk can name what the user typed.
    std::string format_typed;
    std::string quality_typed;  // --quality given
};

// Applies one option; an error text for a usage error. `typed`: the option as the user typed it.
std::optional<std::string> apply(Reading& reading, const OptionName& option,
                                 const std::string& typed, const std::string& value,
                                 bool png_available, ParsedCommandLine& parsed) {
    Options& options = reading.options;
    switch (option.id) {
    // from_chars skips no spaces and reports overflow as an error. It stops at the first character
    // that is no digit, so "4x" reads as 4 but leaves end before the x and is refused; "-3" parses
    // and then fails the lower bound.
    case Id::jobs: {
        int jobs = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
        if (error != std::errc() || end != value.data() + value.size() || jobs < 1 ||
            jobs > max_jobs)
            return typed + ": '" + value + "' is not a number of workers from 1 to " +
                   std::to_string(max_jobs);
        options.jobs = jobs;
        return std::nullopt;
    }
    case Id::out:
        // An empty out_folder means that no folder was given, which is how Converter reads it, so
        // "--out=" can't be let through.
        if (value.empty()) return typed + ": the folder name is empty";
        options.out_folder = value;
        return std::nullopt;
    case Id::format:
        if (value != "png" && value != "jpeg" && value != "native")
            return typed + ": '" + value + "' is not a picture format (png, jpeg or native)";
        // A later --format or --png replaces an earlier one. Whether this build can write the
        // format is asked only after the walk, about the one that remains.
        reading.format = value;
        reading.format_typed = typed;
        return std::nullopt;
    case Id::png:
        reading.format = "png";
        reading.format_typed = typed;
        return std::nullopt;
    case Id::quality: {
        int quality = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), quality);
        if (error != std::errc() || end != value.data() + value.size() || quality < 1 || quality > 100)
            return typed + ": '" + value + "' is not a JPEG quality from 1 to 100";
        options.quality = quality;
        // Also marks that a quality was given, for the later check that the pictures are JPEG.
        reading.quality_typed = typed;
        return std::nullopt;
    }
    case Id::camera_jpeg: options.camera_jpeg = true; return std::nullopt;
    case Id::camera_date:
        if (value != "keep" && value != "leave-out")
            return typed + ": '" + value + "' is neither keep nor leave-out";
        // Only the two accepted words reach this line, so anything but keep is leave-out.
        options.keep_camera_date = value == "keep";
        return std::nullopt;
    case Id::classic: options.classic = true; return std::nullopt;
    case Id::dc20:
        reading.dc20_words += " " + value;
        reading.dc20_given = true;
        return std::nullopt;
    case Id::force: options.force = true; return std::nullopt;
    case Id::dry_run: options.dry_run = true; return std::nullopt;
    case Id::report:
        // "-" passes as a name: it is taken as this option's value before the walk could count it
        // as a path.
        if (value.empty()) return typed + ": the file name is empty";
        options.report_file = value;
        return std::nullopt;
    case Id::quiet: options.quiet = true; return std::nullopt;
    case Id::info: options.info = true; return std::nullopt;
    // A filled parsed.out is the signal that ends the walk; of all the options, only this one and
    // --version write to parsed.
    case Id::help: parsed.out = help_text(); return std::nullopt;
    case Id::version: parsed.out = version_text(png_available); return std::nullopt;
    }
    // Every enumerator returns from its case above, so only a value outside the enum would get
    // here.
    return std::nullopt;
}

}  // namespace

// Checks every word before pelgrane's parser sees any, so a refused word leaves settings as they
// were. Words are split at white space and each must carry its own dash: "-v0.45" passes, but "-v
// 0.45" is refused at "0.45".
std::optional<std::string> apply_dc20_words(const std::string& words,
                                            pelgrane::ConversionSettings& settings) {
    // The first element stands where a command line has the program's name.
    std::vector<std::string> split{"camera-rescue"};
    std::istringstream stream(words);
    for (std::string word; stream >> word;) {
        // Only the options that change the picture; names, series and help have no place here.
        const bool picture_option = word.size() >= 2 && word[0] == '-' &&
                                    pelgrane::picture_option_letters.find(word[1]) != std::string_view::npos;
        if (!picture_option)
            return "--dc20: '" + word + "' is not one of pelgrane's picture options "
                   "(-b -c -g -n -o -r -s -v)";
        split.push_back(word);
    }
    pelgrane::parse_options(split, settings, pelgrane::OptionSource::command_line);
    return std::nullopt;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& words, bool png_available) {
    ParsedCommandLine parsed;
    Reading reading;
    // Returns a copy of parsed with options still unset. Clearing out matters for a word such as
    // "-hx", where h has already stored the help text when x turns out to be unknown.
    const auto fail = [&parsed](const std::string& message) {
        parsed.exit_status = 2;
        parsed.out.clear();
        parsed.err = usage_error(message);
        return parsed;
    };
    bool options_end = false;
    // Starts at 1 because words[0] is the program's name.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" and an empty word count as paths, and so does everything after "--", whatever
        // it begins with.
        if (options_end || word.size() < 2 || word[0] != '-') {
            reading.options.paths.push_back(word);
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        if (word.starts_with("--")) {
            const std::size_t equals = word.find('=');
            // Without '=', equals is npos and substr keeps the whole word. An abbreviation stays
            // as typed, so messages show "--jo" and not "--jobs".
            const std::string typed = word.substr(0, equals);
            bool ambiguous = false;
            const OptionName* option = find_long(std::string_view(typed).substr(2), ambiguous);
            // Asked before the nullptr test, since find_long() returns nullptr for an ambiguous
            // name too.
            if (ambiguous) return fail("option " + typed + " is ambiguous");
            if (option == nullptr) return fail("unknown option " + typed);
            std::string value;
            // The next word is taken even if it begins with a dash, which --dc20 needs for values
            // such as "-v0.45". The ++i keeps the walk from reading that word again as an option
            // or a path.
            if (option->takes_value) {
                if (equals != std::string::npos) value = word.substr(equals + 1);
                else if (i + 1 < words.size()) value = words[++i];
                else return fail("option " + typed + " needs a value");
            } else if (equals != std::string::npos) {
                return fail("option " + typed + " takes no value");
            }
            if (auto error = apply(reading, *option, typed, value, png_available, parsed))
                return fail(*error);
        } else {
            // One or more short options; one that takes a value takes the rest of the word or
            // the next word.
            for (std::size_t at = 1; at < word.size(); ++at) {
                const std::string typed = std::string("-") + word[at];
                const OptionName* option = find_short(word[at]);
                if (option == nullptr) return fail("unknown option " + typed);
                std::string value;
                if (option->takes_value) {
                    if (at + 1 < word.size()) value = word.substr(at + 1);
                    else if (i + 1 < words.size()) value = words[++i];
                    else return fail("option " + typed + " needs a value");
                    // The rest of the word was the value or there was none, so this ends the loop
                    // over its letters.
                    at = word.size();
                }
                if (auto error = apply(reading, *option, typed, value, png_available, parsed))
                    return fail(*error);
            }
        }
        // Looked at after each whole word: "-h --bogus" shows the help, but "-hx" is a usage
        // error.
        if (!parsed.out.empty()) return parsed;  // --help or --version: nothing else matters
    }
    Options& options = reading.options;
    if (options.paths.empty()) return fail("no file or folder given");
    // With no format asked for, a build without PNG output is no error: png is just false. An
    // explicit --format png or --png in such a build is refused below.
    if (reading.format.empty()) {
        options.png = png_available;
    } else if (reading.format == "png" && !png_available) {
        return fail(reading.format_typed + ": this build has no PNG output (built without libdeflate)");
    } else if (reading.format == "jpeg" && !conversion::jpeg_available()) {
        return fail(reading.format_typed + ": this build has no JPEG output (built without libjpeg)");
    } else {
        // For native both become false, and Converter then writes Targa or BMP files.
        options.png = reading.format == "png";
        options.jpeg = reading.format == "jpeg";
    }
    // Needs the final options.jpeg, so it must come after the format is settled.
    if (!reading.quality_typed.empty() && !options.jpeg)
        return fail(reading.quality_typed + " is for JPEG pictures: give --format jpeg too");
    // All --dc20 values go to pelgrane's parser in one call, in the order given.
    if (reading.dc20_given)
        if (const auto error = apply_dc20_words(reading.dc20_words, options.dc20)) return fail(*error);
    // Without the decoder a compressed DC120 file can only give the camera's own JPEG, so the
    // option is turned on unasked.
    if (!tallory::compressed_decoding_available()) options.camera_jpeg = true;
    // Options is a reference into reading, which is not used again after this move.
    parsed.options = std::move(options);
    return parsed;
}

// Plain text that nothing ties to the code: the quality range 1 to 100, the format names and exit
// status 2 are also written in apply() and parse_command_line() and must be changed in both
// places.
std::string help_text() {
    return "Usage: camera-rescue [options] PATH...\n"
           "Finds the Kodak DC20, DC120, DC50 and DC40 camera files in the given files and\n"
           "folders (folders are searched to any depth) and converts each one to a picture\n"
           "beside it: DC20 raw files (.dc2 .img .cmt) and DC120, DC50 and DC40 files (.kdc)\n"
           "to PNG. A DC120 file's picture is developed from its sensor sites at the camera's\n"
           "1280 x 960, with its own colours and an exposure of its own; compressed files too,\n"
           "from the camera's JPEG. A file cut short or damaged gives what it holds, the rest\n"
           "grey. Inputs are never changed; a whole picture that exists is kept.\n"
           "\n"
           "Options:\n"
           "  -j, --jobs N      convert on N workers (default: one per processor it may use)\n"
           "  -o, --out DIR     write the pictures under DIR instead of beside their camera\n"
           "                    files: each folder PATH keeps its own name and folders there\n"
           "                    (-o R card gives R/card/DCIM/...), a file PATH goes into DIR\n"
           "      --format F    png: PNG pictures, which open everywhere (the default where\n"
           "                    this build has PNG output: see --version); jpeg: JPEG pictures,\n"
           "                    a fraction of the size; native: Targa (.tga) and BMP (.bmp),\n"
           "                    as pelgrane and tallory write\n"
           "      --png         the same as --format png\n"
           "      --quality N   the JPEG pictures' quality, 1 to 100 (default 92)\n"
           "      --camera-jpeg compressed DC120 files: keep the camera's own JPEG (.jpg, 848 x 488,\n"
           "                    pixels not square) instead of decoding the full picture\n"
           "      --camera-date keep  write a date taken before the camera came out (its\n"
           "                    clock was never set) into the pictures all the same; by default\n"
           "                    it is left out and the pictures keep their camera files' dates\n"
           "      --classic     DC120 files: the classic 1272 x 976 picture, as tallory makes it\n"
           "      --dc20 WORDS  pelgrane's picture options for DC20 files, e.g. \"-v0.45 -o1\"\n"
           "      --force       convert again where the picture exists, replacing it\n"
           "      --dry-run     find, plan and report, but write nothing\n"
           "      --report FILE write one CSV row per file found to FILE (- for standard output;\n"
           "                    the summary then goes to standard error)\n"
           "  -q, --quiet       no progress line\n"
           "      --info        describe each camera file (kind, size, picture, camera, date\n"
           "                    taken, settings) and convert nothing; with --report, as CSV\n"
           "  -h, --help        show this text and exit\n"
           "  -V, --version     show the version and exit\n"
           "\n"
           "Exit status: 0 when nothing failed, 1 when a file failed, 2 for a usage error,\n"
           "128 + N after signal N (130 for Ctrl-C; run the same command again to continue).\n"
           "\n"
           "Examples:\n"
           "  camera-rescue /media/card                  pictures beside the camera files\n"
           "  camera-rescue -o ~/rescued --report card.csv /media/card\n"
           "  camera-rescue --info /media/card           what the camera recorded, card by card\n";
}

// PNG support comes from the caller, the same value that picks the default format, while support
// for compressed files is asked of tallory here.
std::string version_text(bool png_available) {
    return std::string("camera-rescue 1.0 (PNG output: ") + (png_available ? "yes" : "no") +
           "; compressed DC120 files: " +
           (tallory::compressed_decoding_available()
                ? "full picture, or the camera's JPEG with --camera-jpeg"
                : "the camera's JPEG only, built without libjpeg") +
           ")\n";
}

}  // namespace camera_rescue
