// The level envelope's read-out for the loop set-up.

#include "engine/sources/Sample.h"

#include <cmath>

namespace corvanthe {

float Sample::MeanLevel(double start, double end) const {
  const int64_t count = static_cast<int64_t>(levelSums.size());
  if (count < 2 || envelopeHop <= 0) return 0.0f;
  const double hop = static_cast<double>(envelopeHop);
  // Positions far outside the sample (or not numbers) fall to the nearest end.
  const double first = std::trunc(start / hop);
  const double past = std::ceil(end / hop);
  int64_t j0 = first > 0.0 ? static_cast<int64_t>(std::fmin(first, double(count))) : 0;
  const int64_t j1 = past > 0.0 ? static_cast<int64_t>(std::fmin(past, double(count))) : 0;
  if (j0 >= count - 1) j0 = count - 2;
  const int64_t k = j0 >= j1 ? j0 + 1 : std::min(j1, count - 1);
  return static_cast<float>((levelSums[size_t(k)] - levelSums[size_t(j0)]) / static_cast<double>(k - j0));
}

}  // namespace corvanthe
