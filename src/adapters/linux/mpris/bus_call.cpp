#include "adapters/linux/mpris/bus_call.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include <systemd/sd-bus.h>

namespace quorvane {
namespace {

/// What the bus holds for a call on its way: its reply callback, answered once.
struct PendingCall {
  BusReply reply;
  bool answered = false;
};

std::string failureText(const sd_bus_error& error) {
  if (error.message != nullptr) {
    return error.message;
  }
  return error.name != nullptr ? error.name : "the call failed";
}

int onReply(sd_bus_message* message, void* data, sd_bus_error* /*error*/) {
  auto* pending = static_cast<PendingCall*>(data);
  pending->answered = true;
  if (const sd_bus_error* error = sd_bus_message_get_error(message)) {
    pending->reply(nullptr, failureText(*error));
  } else {
    pending->reply(message, std::nullopt);
  }
  return 0;
}

/// The slot goes: after its reply, or unanswered as the connection closes.
void onCallGone(void* data) {
  const std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  if (!pending->answered) {
    pending->reply(nullptr, std::string("the session bus connection closed"));
  }
}

}  // namespace

void sendBusCall(sd_bus* bus, sd_bus_message* call, std::uint64_t timeoutMicroseconds,
                 BusReply reply) {
  auto pending = std::make_unique<PendingCall>(PendingCall{std::move(reply)});
  sd_bus_slot* slot = nullptr;
  const int result =
      sd_bus_call_async(bus, &slot, call, &onReply, pending.get(), timeoutMicroseconds);
  sd_bus_message_unref(call);
  if (result < 0) {
    pending->reply(nullptr, std::generic_category().message(-result));
    return;
  }
  // The bus owns the slot from here, and frees the callback's state with it.
  sd_bus_slot_set_destroy_callback(slot, &onCallGone);
  (void)pending.release();
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
}

sd_bus_message* newBusCall(sd_bus* bus, const std::string& destination, const char* path,
                           const char* interface, const char* method, std::string& failure) {
  sd_bus_message* call = nullptr;
  if (const int result =
          sd_bus_message_new_method_call(bus, &call, destination.c_str(), path, interface, method);
      result < 0) {
    failure = std::generic_category().message(-result);
    return nullptr;
  }
  return call;
}

}  // namespace quorvane
