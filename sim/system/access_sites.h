// The access trace's instruction finder on the simulated core: the Cpu's
// own, which names the load or store that makes an access.
#pragma once
#include "../core/access_trace.h"
#include "../core/machine.h"

namespace zorl {

AccessTrace::SiteFinder cpu_site_finder(Machine& m);

}  // namespace zorl
