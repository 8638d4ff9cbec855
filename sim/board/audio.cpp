#include "audio.h"

#include "s3cev40.h"

namespace zorl {

std::unique_ptr<Audio> make_audio(Board&) { return std::make_unique<Audio>(); }

}  // namespace zorl
