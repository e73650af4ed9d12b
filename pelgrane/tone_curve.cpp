#include "tone_curve.hpp"

namespace pelgrane {
// TODO: not yet written.
}  // namespace pelgrane
