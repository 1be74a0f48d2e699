#include "platform/LocalTime.h"

namespace platform {

std::tm LocalTime(std::time_t when) {
  // The reentrant form: log lines are written from several threads.
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

}  // namespace platform
