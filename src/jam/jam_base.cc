// JamBase: stub, filled in below.
#include "jam/jam_base.h"
