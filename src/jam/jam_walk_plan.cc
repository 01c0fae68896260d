// JamBase::GetWalkPlan: the walk follows the index, one record per message
// number from the base's first number on, so ranges are cut by number; a
// further open reads only the base header.
#include "jam/jam_base.h"

namespace kw {

WalkPlan JamBase::GetWalkPlan() {
  return WalkPlan{.by_position = false, .stride = 1, .cheap_open = true};
}

}  // namespace kw
