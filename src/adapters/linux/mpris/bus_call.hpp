#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct sd_bus;
struct sd_bus_message;

namespace quorvane {

/// What a method call gave: its reply, or none with the failure's text (the time-out, an
/// error the callee answered, or the connection closed before any answer).
using BusReply =
    std::function<void(sd_bus_message* reply, const std::optional<std::string>& failure)>;

/// Sends the method call `call` (taken over) on `bus` without waiting, from the bus's own
/// thread; `reply` runs exactly once on that thread: with the reply, or with the failure once
/// `timeoutMicroseconds` have passed without one. A call that cannot even be sent fails at
/// once.
void sendBusCall(sd_bus* bus, sd_bus_message* call, std::uint64_t timeoutMicroseconds,
                 BusReply reply);

/// A method call of `interface` on the object `path` of `destination`; none where the names
/// are not valid (the failure's text in `failure`).
sd_bus_message* newBusCall(sd_bus* bus, const std::string& destination, const char* path,
                           const char* interface, const char* method, std::string& failure);

}  // namespace quorvane
