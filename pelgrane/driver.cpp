#include "driver.hpp"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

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

// The command line, then typed lines until a name or "-a" is given. Returns the exit status when
// the run ends here.
std::optional<int> take_settings(std::span<char*> args, Startup& startup) {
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
        print(settings_text(startup.settings));
    }
    return std::nullopt;
}

int run(std::span<char*> args) {
    Startup startup;
    if (const auto status = take_settings(args, startup)) return *status;
    ConversionSettings& settings = startup.settings;

    std::string current_name = settings.input_name;
    bool current_built = startup.name_built;
    if (!settings.batch_mode) {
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
            current_built = false;  // already resolved
        }
        if (current_name.empty()) break;
        const auto input_name = resolve_input(current_name, current_built);
        if (!input_name) break;
        std::FILE* input = std::fopen(input_name->c_str(), "rb");
        if (input == nullptr) break;

        const std::string output_name = targa_name(*input_name);
        std::printf("Output-File: %s", output_name.c_str());
        std::fflush(stdout);
        // A Targa name that leads back to the raw file (pic.dc2.tga, or a link) would empty the
        // only copy of the picture before it is read: refuse it like an output that can't be
        // created.
        std::error_code ignored;
        std::FILE* output = std::filesystem::equivalent(*input_name, output_name, ignored)
                                ? nullptr
                                : std::fopen(output_name.c_str(), "w+b");
        if (output == nullptr) {
            std::fclose(input);
            complain("Can't open: %s\n", output_name);
            return 1;
        }

        ConvertResult result = convert_file(input, output, *buffers, settings);
        std::fclose(input);
        if (std::fclose(output) != 0 && result == convert_ok) result = convert_write_failed;
        switch (result) {
        case convert_ok: break;
        case convert_unrecognised:
            print("\n\nAborted!");  // the empty output file stays
            return 1;
        case convert_no_gamma_table:
            std::fflush(stdout);
            std::fputs("Can't allocate memory for gamma table\n", stderr);
            return 1;
        case convert_write_failed:
            complain("Can't write: %s\n", output_name);
            std::remove(output_name.c_str());
            return 1;
        }
        print("\n");
        if (settings.start_number < std::numeric_limits<std::int32_t>::max())
            ++settings.start_number;
        current_name.clear();
    }
    return 0;
}

}  // namespace

int pelgrane_main(std::span<char*> args) {
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        print("Can't allocate enough memory!\n");
        return 1;
    }
}

}  // namespace pelgrane
