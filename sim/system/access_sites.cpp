#include "access_sites.h"

namespace zorl {

// The Cpu already names the instruction that makes an access (for its
// warnings and watchpoints): its PC during a load or store is that one.
AccessTrace::SiteFinder cpu_site_finder(Machine& m) {
  return [&m](uint32_t, bool, unsigned) -> uint32_t { return m.cpu().pc(); };
}

}  // namespace zorl
