/*
 * Loads libmpv at run time and fills a table of its function pointers, which callers then share.
 * Loading goes in steps, each relying on the one before: open the library, look up the functions,
 * then compare the API versions. A failure at any step leaves a reason in `error` and gives no
 * table, so callers never see one partly filled.
 */
#include "adapters/linux/mpv/mpv_library.hpp"

#include <optional>

#include <dlfcn.h>

namespace quorvane {
namespace {

/// The library's file: its soname carries the client API's major version built against.
std::string libraryName() {
  // The major version is in the upper 16 bits: 0x20003 gives 2, and so "libmpv.so.2".
  return "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16);
}

// Looks up one function and casts it to the type of the field it fills, so the name and the field
// must belong together: the compiler cannot check that.
template <typename Function>
bool resolve(void* library, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  if (function == nullptr) {
    error = libraryName() + " has no " + name;
  }
  return function != nullptr;
}

std::optional<MpvLibrary> loadLibrary(std::string& error) {
  // Never unloaded: mpv's own threads may outlive any one player.
  void* library = ::dlopen(libraryName().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();  // NOLINT(concurrency-mt-unsafe): glibc keeps it per thread
    error = reason != nullptr ? reason : libraryName() + " could not be loaded";
    return std::nullopt;
  }
  MpvLibrary mpv;
  // The chain stops at the first function not found, so `error` names that one.
  const bool complete = resolve(library, "mpv_client_api_version", mpv.clientApiVersion, error) &&
                        resolve(library, "mpv_create", mpv.create, error) &&
                        resolve(library, "mpv_set_option_string", mpv.setOptionString, error) &&
                        resolve(library, "mpv_initialize", mpv.initialize, error) &&
                        resolve(library, "mpv_error_string", mpv.errorString, error) &&
                        resolve(library, "mpv_terminate_destroy", mpv.terminateDestroy, error) &&
                        resolve(library, "mpv_observe_property", mpv.observeProperty, error) &&
                        resolve(library, "mpv_wait_event", mpv.waitEvent, error) &&
                        resolve(library, "mpv_wakeup", mpv.wakeup, error) &&
                        resolve(library, "mpv_command_async", mpv.commandAsync, error) &&
                        resolve(library, "mpv_set_property_async", mpv.setPropertyAsync, error);
  if (!complete) {
    return std::nullopt;
  }
  // Only the major parts are compared, so a library with another minor version is accepted. The
  // call needs the pointer resolved above.
  if ((mpv.clientApiVersion() >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
    error = libraryName() + " speaks another client API version";
    return std::nullopt;
  }
  return mpv;
}

}  // namespace

const MpvLibrary* MpvLibrary::load(std::string& error) {
  // Declared before `library`, whose initializer writes to it. That initializer runs once, even
  // with several threads calling, so a failure is kept too: later calls get the same reason
  // without another attempt.
  static std::string loadError;
  static const std::optional<MpvLibrary> library = loadLibrary(loadError);
  if (!library) {
    error = loadError;
    return nullptr;
  }
  return &*library;
}

}  // namespace quorvane
