#include <cstddef>
#include <span>

#include "driver.hpp"

int main(int argc, char** argv) {
    return pelgrane::pelgrane_main(std::span(argv, static_cast<std::size_t>(argc)));
}
