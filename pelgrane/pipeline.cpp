#include "pipeline.hpp"

namespace pelgrane {
// TODO: not yet written.
}  // namespace pelgrane
