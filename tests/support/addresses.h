// Test support: a FidoNet address from its parts.
#pragma once

#include <cstdint>

#include "msgbase/address.h"

namespace kwtest {

inline kw::FtnAddress Addr(int zone, int net, int node, int point = 0) {
  return kw::FtnAddress{static_cast<int16_t>(zone), static_cast<int16_t>(net),
                        static_cast<int16_t>(node), static_cast<int16_t>(point)};
}

}  // namespace kwtest
