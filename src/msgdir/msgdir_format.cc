#include "msgdir/msgdir_format.h"
