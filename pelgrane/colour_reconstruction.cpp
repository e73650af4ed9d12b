#include "colour_reconstruction.hpp"

namespace pelgrane {
// TODO: not yet written.
}  // namespace pelgrane
