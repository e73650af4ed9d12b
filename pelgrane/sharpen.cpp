#include "sharpen.hpp"

namespace pelgrane {
// TODO: not yet written.
}  // namespace pelgrane
