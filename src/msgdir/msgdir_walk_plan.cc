// MsgDirBase::GetWalkPlan: the walk goes by rising message number, so ranges
// are cut by number; every further open lists the whole directory, which
// costs about as much as the one-thread read of a large area.
#include "msgdir/msgdir_base.h"

namespace kw {

WalkPlan MsgDirBase::GetWalkPlan() {
  return WalkPlan{.by_position = false, .stride = 1, .cheap_open = false};
}

}  // namespace kw
