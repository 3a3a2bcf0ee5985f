/*
 * Fills and prints the identifier's bytes with libuuid.
 */
#include "core/playback/uuid.hpp"

#include <uuid/uuid.h>

namespace quorvane {

// The array is passed to libuuid where it expects a uuid_t, so the sizes must agree.
static_assert(sizeof(uuid_t) == sizeof(Uuid().bytes()));

Uuid Uuid::random() {
  Uuid uuid;
  uuid_generate_random(uuid.bytes_.data());
  return uuid;
}

std::string Uuid::text() const {
  char text[37];  // 36 characters and the terminating NUL
  uuid_unparse_upper(bytes_.data(), text);
  return text;
}

}  // namespace quorvane
