#include "io.h"

#include "s3cev40.h"

namespace zorl {

std::unique_ptr<IoDevices> make_io(Board&) { return std::make_unique<IoDevices>(); }

}  // namespace zorl
