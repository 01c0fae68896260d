// SquishBase::GetWalkPlan: the walk follows the index file record by record,
// and the numbers in a damaged index need not rise, so ranges are cut by
// index position (a byte offset into the index file, one record apart); a
// further open reads only the base header.
#include "squish/squish_base.h"
#include "squish/squish_format.h"

namespace kw {

WalkPlan SquishBase::GetWalkPlan() {
  return WalkPlan{.by_position = true, .stride = SquishIndexRecord::kSize, .cheap_open = true};
}

}  // namespace kw
