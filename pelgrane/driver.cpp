#include "driver.hpp"

namespace pelgrane {
// TODO: not yet written.
int pelgrane_main(std::span<char*>) { return 1; }
}  // namespace pelgrane
