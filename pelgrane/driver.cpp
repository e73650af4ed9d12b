#include "driver.hpp"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "atomic_output.hpp"
#include "platform.hpp"
#include "file_names.hpp"
#include "options.hpp"
#include "pipeline.hpp"
#include "planes.hpp"
#include "settings.hpp"

namespace pelgrane {
namespace {

void print(const std::string& text) { std::fputs(text.c_str(), stdout); }

// Messages on standard error come after everything already said on standard output.
void complain(const char* format, const std::string& name) {
    std::fflush(stdout);
    std::fprintf(stderr, format, name.c_str());
}

struct Startup {
    ConversionSettings settings;
    bool name_built = false;  // input_name was made by "-x" or a bare number
};

// Whether standard output stands within a line (a prompt, or an "Output-File:" line with its
// dots), so that a message ending the run starts on a line of its own.
struct Console {
    bool mid_line = false;
};

// The command line, then typed lines until a name or "-a" is given. Returns the exit status when
// the run ends here.
std::optional<int> take_settings(std::span<char*> args, Startup& startup, Console& console) {
    std::vector<std::string> words;
    words.reserve(args.size());
    for (const char* arg : args) words.emplace_back(arg != nullptr ? arg : "");
    const ParseOutcome outcome =
        parse_options(words, startup.settings, OptionSource::command_line);
    if (outcome.help_requests > 0) {
        print(help_text());
        return 0;
    }
    if (outcome.name != NameSource::none) startup.name_built = outcome.name == NameSource::built;

    print(banner_text());
    print(settings_text(startup.settings));
    while (startup.settings.input_name.empty() && !startup.settings.batch_mode) {
        print("\ncommand line: ");
        std::fflush(stdout);
        console.mid_line = true;
        const std::optional<std::string> line = read_typed_line(stdin);
        if (!line) {
            // Nothing more will come: end instead of asking again.
            print("\n");
            std::fflush(stdout);
            std::fputs("No file name given before the end of input; nothing converted\n", stderr);
            return 1;
        }
        const ParseOutcome typed = parse_options(split_typed_line(*line), startup.settings,
                                                 OptionSource::typed_line);
        for (int i = 0; i < typed.help_requests; ++i) print(help_text());
        if (typed.name != NameSource::none) startup.name_built = typed.name == NameSource::built;
        print(settings_text(startup.settings));  // starts with a line break
        console.mid_line = false;
    }
    return std::nullopt;
}

int run(std::span<char*> args, Console& console) {
    Startup startup;
    if (const auto status = take_settings(args, startup, console)) return *status;
    ConversionSettings& settings = startup.settings;

    std::string current_name = settings.input_name;
    if (!settings.batch_mode) {
        bool current_built = startup.name_built;
        if (!has_raw_extension(current_name)) {
            current_name += ".dc2";
            current_built = true;
        }
        const auto found = resolve_input(current_name, current_built);
        if (!found) {
            complain("Can't open: %s\n", current_name);
            return 1;
        }
        current_name = *found;
    }

    const auto buffers = std::make_unique<PelgraneBuffers>();
    print("\n");

    SeriesSearch series;
    for (;;) {
        if (settings.batch_mode && settings.start_number <= 999) {
            auto found = series.next(settings.start_number);
            if (!found) break;
            current_name = std::move(*found);
        }
        if (current_name.empty()) break;
        // The name was found readable a moment ago (the single file before the loop, a series
        // file by the search); it may have gone or changed since.
        const std::string input_name = std::move(current_name);
        current_name.clear();
        std::FILE* input = rescue::open_regular_input(input_name);
        if (input == nullptr) {
            if (!settings.batch_mode) {
                complain("Can't open: %s\n", input_name);
                return 1;
            }
            // In a batch, a series file that can't be read is a gap: the series goes on.
            if (settings.start_number < std::numeric_limits<std::int32_t>::max())
                ++settings.start_number;
            continue;
        }

        const std::string output_name = targa_name(input_name);
        std::printf("Output-File: %s", output_name.c_str());
        std::fflush(stdout);
        console.mid_line = true;
        // A Targa name that leads back to the raw file (pic.dc2.tga, or a link) would replace
        // the only copy of the picture: refuse it like an output that can't be created.
        std::error_code ignored;
        rescue::AtomicOutput output;
        if (std::filesystem::equivalent(rescue::file_path(input_name),
                                        rescue::file_path(output_name), ignored) ||
            output.open(output_name) != rescue::AtomicOutput::Status::ok) {
            std::fclose(input);
            complain("Can't open: %s\n", output_name);
            return 1;
        }
        // The Targa file goes out in blocks of whole rows; a stream buffer would only split each
        // block into more system calls.
        std::setvbuf(output.file(), nullptr, _IONBF, 0);

        ConvertResult result = convert_file(input, output.file(), *buffers, settings);
        std::fclose(input);
        // The Targa file appears under its name only now, whole; every failure below leaves the
        // name as it was.
        if (result == convert_ok && output.commit() != rescue::AtomicOutput::Status::ok)
            result = convert_write_failed;
        output.abandon();
        switch (result) {
        case convert_ok: break;
        case convert_unrecognised:
            print("\n\nAborted!");
            return 1;
        case convert_no_gamma_table:
            std::fflush(stdout);
            std::fputs("Can't allocate memory for gamma table\n", stderr);
            return 1;
        case convert_write_failed:
            complain("Can't write: %s\n", output_name);
            return 1;
        }
        print("\n");
        console.mid_line = false;
        if (settings.start_number < std::numeric_limits<std::int32_t>::max())
            ++settings.start_number;
    }
    return 0;
}

}  // namespace

int pelgrane_main(std::span<char*> args) {
    Console console;
    try {
        return run(args, console);
    } catch (const std::bad_alloc&) {
        // An unfinished output has been removed on the way here.
        print(console.mid_line ? "\nCan't allocate enough memory!\n"
                               : "Can't allocate enough memory!\n");
        return 1;
    }
}

}  // namespace pelgrane
