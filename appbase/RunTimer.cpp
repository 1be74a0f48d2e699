#include "appbase/RunTimer.h"

#include <boost/timer/timer.hpp>
#include <iostream>

struct RunTimer::Impl {
  // Two decimal places; the line " %ws wall, %us user + %ss system = %ts CPU (%p%)".
  boost::timer::auto_cpu_timer timer{std::cout, 2};
};

RunTimer::RunTimer() : mImpl(std::make_unique<Impl>()) {}

RunTimer::~RunTimer() = default;

double RunTimer::ElapsedSeconds() const {
  return static_cast<double>(mImpl->timer.elapsed().wall) / 1e9;
}
