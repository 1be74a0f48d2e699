#pragma once
// Calendar time in the system's time zone.
#include <ctime>

namespace platform {

// The moment broken down into the fields of the local calendar (time zone and
// daylight saving of the system); all fields zero when the system cannot convert it.
std::tm LocalTime(std::time_t when);

}  // namespace platform
