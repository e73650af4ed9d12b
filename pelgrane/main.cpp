#include "atomic_output.hpp"
#include "platform.hpp"
#include "driver.hpp"

int main(int argc, char** argv) {
    // Before anything is opened: no output may land on a closed standard descriptor, and an
    // interrupted run must not leave an unfinished output behind.
    rescue::ensure_standard_descriptors();
    rescue::install_cleanup_handlers();
    rescue::ProgramArguments arguments(argc, argv);  // UTF-8 on every system
    return pelgrane::pelgrane_main(arguments.span());
}
