#pragma once

#include <string>

#include <mpv/client.h>

namespace quorvane {

/// libmpv's functions, from the library loaded at run time on first use. The library and what
/// it pulls in (decoders, outputs, filters: some two hundred shared objects) cost tens of
/// megabytes and a noticeable start, which a run that only follows another player, or a
/// terminal command, never needs.
struct MpvLibrary {
  decltype(&mpv_client_api_version) clientApiVersion = nullptr;
  decltype(&mpv_create) create = nullptr;
  decltype(&mpv_set_option_string) setOptionString = nullptr;
  decltype(&mpv_initialize) initialize = nullptr;
  decltype(&mpv_error_string) errorString = nullptr;
  decltype(&mpv_terminate_destroy) terminateDestroy = nullptr;
  decltype(&mpv_observe_property) observeProperty = nullptr;
  decltype(&mpv_wait_event) waitEvent = nullptr;
  decltype(&mpv_wakeup) wakeup = nullptr;
  decltype(&mpv_command_async) commandAsync = nullptr;
  decltype(&mpv_set_property_async) setPropertyAsync = nullptr;

  /// The library, loaded once for the process (any thread); none, with the reason in
  /// `error`, where it is missing, lacks a function or speaks another major API version.
  static const MpvLibrary* load(std::string& error);
};

}  // namespace quorvane
