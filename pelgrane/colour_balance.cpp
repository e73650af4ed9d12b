#include "colour_balance.hpp"

namespace pelgrane {
// TODO: not yet written.
}  // namespace pelgrane
