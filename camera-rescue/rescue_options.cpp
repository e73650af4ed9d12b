#include "rescue_options.hpp"

#include <getopt.h>

#include <charconv>
#include <sstream>

#include "compressed_picture.hpp"
#include "options.hpp"  // pelgrane's

namespace camera_rescue {
namespace {

enum LongOnly : int { opt_png = 1000, opt_camera_jpeg, opt_dc20, opt_force, opt_dry_run, opt_report, opt_quiet,
                      opt_help, opt_version };

std::string usage_error(const std::string& message) {
    return "camera-rescue: " + message + "\nTry 'camera-rescue --help' for more information.\n";
}

}  // namespace

std::optional<std::string> apply_dc20_words(const std::string& words,
                                            pelgrane::ConversionSettings& settings) {
    std::vector<std::string> split{"camera-rescue"};
    std::istringstream stream(words);
    for (std::string word; stream >> word;) {
        // Only the options that change the picture; names, series and help have no place here.
        const bool picture_option = word.size() >= 2 && word[0] == '-' &&
                                    std::string("bBcCgGnNoOrRsSvV").find(word[1]) != std::string::npos;
        if (!picture_option)
            return "--dc20: '" + word + "' is not one of pelgrane's picture options "
                   "(-b -c -g -n -o -r -s -v)";
        split.push_back(word);
    }
    pelgrane::parse_options(split, settings, pelgrane::OptionSource::command_line);
    return std::nullopt;
}

ParsedCommandLine parse_command_line(int argc, char** argv, bool png_available) {
    static const option long_options[] = {
        {"jobs", required_argument, nullptr, 'j'},
        {"out", required_argument, nullptr, 'o'},
        {"png", no_argument, nullptr, opt_png},
        {"camera-jpeg", no_argument, nullptr, opt_camera_jpeg},
        {"dc20", required_argument, nullptr, opt_dc20},
        {"force", no_argument, nullptr, opt_force},
        {"dry-run", no_argument, nullptr, opt_dry_run},
        {"report", required_argument, nullptr, opt_report},
        {"quiet", no_argument, nullptr, opt_quiet},
        {"help", no_argument, nullptr, opt_help},
        {"version", no_argument, nullptr, opt_version},
        {nullptr, 0, nullptr, 0},
    };
    ParsedCommandLine parsed;
    Options options;
    optind = 0;  // a full reinitialisation, so that the parser can run more than once
    opterr = 0;  // the messages are ours, on the error text
    std::string dc20_words;
    bool dc20_given = false;
    for (;;) {
        const int c = getopt_long(argc, argv, ":j:o:", long_options, nullptr);
        if (c == -1) break;
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case 'j': {
            int jobs = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
            if (error != std::errc() || end != value.data() + value.size() || jobs < 1 ||
                jobs > max_jobs) {
                parsed.exit_status = 2;
                parsed.err = usage_error("-j: '" + value + "' is not a number of workers from 1 to " +
                                         std::to_string(max_jobs));
                return parsed;
            }
            options.jobs = jobs;
            break;
        }
        case 'o':
            if (value.empty()) {
                parsed.exit_status = 2;
                parsed.err = usage_error("--out: the folder name is empty");
                return parsed;
            }
            options.out_folder = value;
            break;
        case opt_png: options.png = true; break;
        case opt_camera_jpeg: options.camera_jpeg = true; break;
        case opt_dc20:
            dc20_words += " " + value;
            dc20_given = true;
            break;
        case opt_force: options.force = true; break;
        case opt_dry_run: options.dry_run = true; break;
        case opt_report:
            if (value.empty()) {
                parsed.exit_status = 2;
                parsed.err = usage_error("--report: the file name is empty");
                return parsed;
            }
            options.report_file = value;
            break;
        case opt_quiet: options.quiet = true; break;
        case opt_help: parsed.out = help_text(); return parsed;
        case opt_version: parsed.out = version_text(png_available); return parsed;
        case ':': {
            const std::string name = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                 : std::string(argv[optind - 1]);
            parsed.exit_status = 2;
            parsed.err = usage_error("option " + name + " needs a value");
            return parsed;
        }
        default: {
            const std::string name = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                 : std::string(argv[optind - 1]);
            parsed.exit_status = 2;
            parsed.err = usage_error("unknown option " + name);
            return parsed;
        }
        }
    }
    for (int i = optind; i < argc; ++i) options.paths.emplace_back(argv[i]);
    if (options.paths.empty()) {
        parsed.exit_status = 2;
        parsed.err = usage_error("no file or folder given");
        return parsed;
    }
    if (options.png && !png_available) {
        parsed.exit_status = 2;
        parsed.err = usage_error("--png: this build has no PNG output (built without libspng)");
        return parsed;
    }
    if (dc20_given) {
        if (const auto error = apply_dc20_words(dc20_words, options.dc20)) {
            parsed.exit_status = 2;
            parsed.err = usage_error(*error);
            return parsed;
        }
    }
    if (!tallory::compressed_decoding_available()) options.camera_jpeg = true;
    parsed.options = std::move(options);
    return parsed;
}

std::string help_text() {
    return "Usage: camera-rescue [options] PATH...\n"
           "Finds the Kodak DC20 and DC120 camera files in the given files and folders (folders\n"
           "are searched to any depth) and converts each one: DC20 raw files (.dc2 .img .cmt) to\n"
           "Targa (.tga), DC120 files (.kdc) to BMP (.bmp): the full 1272 x 976 picture, for\n"
           "compressed files decoded from the camera's JPEG. Inputs are never changed; a picture\n"
           "that exists is kept.\n"
           "\n"
           "Options:\n"
           "  -j, --jobs N      convert on N workers (default: one per processor)\n"
           "  -o, --out DIR     write the pictures under DIR, in the same relative folders,\n"
           "                    instead of beside their camera files\n"
           "      --png         write the pictures as PNG (.png) instead of Targa and BMP\n"
           "      --camera-jpeg compressed DC120 files: keep the camera's own JPEG (.jpg, 848 x 488,\n"
           "                    pixels not square) instead of decoding the full picture\n"
           "      --dc20 WORDS  pelgrane's picture options for DC20 files, e.g. \"-v0.45 -o1\"\n"
           "      --force       convert again where the picture exists, replacing it\n"
           "      --dry-run     find, plan and report, but write nothing\n"
           "      --report FILE write one CSV row per file found to FILE\n"
           "      --quiet       no progress line\n"
           "      --help        show this text and exit\n"
           "      --version     show the version and exit\n"
           "\n"
           "Exit status: 0 when nothing failed, 1 when a file failed, 2 for a usage error,\n"
           "130 after SIGINT and 143 after SIGTERM (run again to continue).\n";
}

std::string version_text(bool png_available) {
    return std::string("camera-rescue 1.0 (PNG output: ") + (png_available ? "yes" : "no") +
           "; compressed DC120 files: " +
           (tallory::compressed_decoding_available()
                ? "full picture, or the camera's JPEG with --camera-jpeg"
                : "the camera's JPEG only, built without libjpeg") +
           ")\n";
}

}  // namespace camera_rescue
