#include "msgdir/msgdir_base.h"
