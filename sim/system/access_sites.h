// The access trace's instruction finder on the simulated core: the
// registers of the Cpu and the code in the bus's memory at the access
// (core/access_site.h says how the instruction is found).
#pragma once
#include "../core/access_trace.h"
#include "../core/machine.h"

namespace zorl {

AccessTrace::SiteFinder cpu_site_finder(Machine& m);

}  // namespace zorl
