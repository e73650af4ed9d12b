/*
 * Wraps the argument array, program name included, in a span for morvane_main.
 */
#include <cstddef>
#include <span>

#include "morvane.hpp"

int main(int argc, char** argv) {
    return morvane::morvane_main(std::span(argv, static_cast<std::size_t>(argc)));
}
