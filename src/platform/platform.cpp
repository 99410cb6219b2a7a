#include "platform/platform.h"

namespace platform {
namespace {
Platform* installed = nullptr;
}  // namespace

Platform& Current() { return installed != nullptr ? *installed : Native(); }

Platform* Install(Platform* platform) {
  Platform* previous = installed;
  installed = platform;
  return previous;
}

}  // namespace platform
