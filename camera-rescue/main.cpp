/*
 * Passes the process's arguments to program_main and returns its exit status.
 */
#include "platform.hpp"
#include "rescue_explorer.hpp"

int main(int argc, char** argv) {
    rescue::ProgramArguments arguments(argc, argv);  // UTF-8 on every system
    return camera_rescue::program_main(arguments.argc(), arguments.argv());
}
