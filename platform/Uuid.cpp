/*
 * Makes random UUID text with libuuid: 36 characters plus a terminator.
 */
#include "platform/Uuid.h"

#include <uuid/uuid.h>

namespace platform {

std::string NewUuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37] = {0};
  uuid_unparse_lower(id, text);
  return std::string(text);
}

}  // namespace platform
