#pragma once

#include <modbus/modbus.h>

#include <string>

namespace zoda::service {

// The calls of libmodbus the service makes, from the library loaded when the service first needs
// it: the tool's other commands start without mapping it (their start-up is held to a minimal
// program's time and memory).
struct TModbusCalls {
    decltype(&modbus_new_tcp) NewTcp;
    decltype(&modbus_set_socket) SetSocket;
    decltype(&modbus_free) Free;
    decltype(&modbus_reply) Reply;
    decltype(&modbus_reply_exception) ReplyException;
    decltype(&modbus_mapping_new_start_address) MappingNew;
    decltype(&modbus_mapping_free) MappingFree;
};

// Loads the library (once, by its full path, never through a search) and returns its calls, or
// nullptr with the reason in `error` when it cannot be loaded or lacks one.
const TModbusCalls* ModbusCalls(std::string* error = nullptr);

}  // namespace zoda::service
