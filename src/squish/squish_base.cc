// SquishBase: opening, index navigation, loading and storing messages.
#include "squish/squish_base.h"
