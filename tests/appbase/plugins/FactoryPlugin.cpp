// A plug-in for the factory registry tests. Its entry point registers a
// factory in the host's registry (resolved from the loading executable).
#include "appbase/Factory.h"

namespace {
int gPluginObject = 42;
void* MakePluginObject() { return &gPluginObject; }
}  // namespace

#if defined(TOVRANE_PLUGIN_PLAIN_ENTRY)
extern "C" __attribute__((visibility("default"))) void FactoryRegistry() {
  static_cast<void>(RegisterFactory("PluginThing", &MakePluginObject));
}
#elif defined(TOVRANE_PLUGIN_NAMED_ENTRY)
// Only the library-specific entry name: "<library>FactoryRegistry".
extern "C" __attribute__((visibility("default"))) void TovNamedFactoryRegistry() {
  static_cast<void>(RegisterFactory("NamedThing", &MakePluginObject));
}
#elif defined(TOVRANE_PLUGIN_EMPTY_ENTRY)
// An entry point that registers nothing.
extern "C" __attribute__((visibility("default"))) void FactoryRegistry() {}
#endif
