#include "display.h"

#include "s3cev40.h"

namespace zorl {

std::unique_ptr<Display> make_display(Board&) { return std::make_unique<Display>(); }

}  // namespace zorl
