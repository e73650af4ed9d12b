/*
 * Hands the command line to tallory_main and returns its exit status.
 */
#include <cstddef>
#include <span>

#include "tallory.hpp"

int main(int argc, char** argv) {
    return tallory::tallory_main(std::span(argv, static_cast<std::size_t>(argc)));
}
