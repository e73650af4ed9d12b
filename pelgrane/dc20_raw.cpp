#include "dc20_raw.hpp"

namespace pelgrane {
// TODO: not yet written.
}  // namespace pelgrane
