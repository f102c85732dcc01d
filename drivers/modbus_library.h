#pragma once

#include <modbus.h>

#include <string>

#include "drivers/drivers_export.h"

namespace zoda {

// The calls of libmodbus that remote cards and the network service make. The programs do not
// link libmodbus: most runs use neither, and loading it would cost every start. It is opened
// by its full path on first use instead. The types are the library's own header's.
struct TModbusCalls {
    decltype(&modbus_new_tcp) NewTcp = nullptr;
    decltype(&modbus_new_tcp_pi) NewTcpPi = nullptr;
    decltype(&modbus_free) Free = nullptr;
    decltype(&modbus_connect) Connect = nullptr;
    decltype(&modbus_close) Close = nullptr;
    decltype(&modbus_set_slave) SetSlave = nullptr;
    decltype(&modbus_set_socket) SetSocket = nullptr;
    decltype(&modbus_get_socket) GetSocket = nullptr;
    decltype(&modbus_set_response_timeout) SetResponseTimeout = nullptr;
    decltype(&modbus_set_byte_timeout) SetByteTimeout = nullptr;
    decltype(&modbus_set_error_recovery) SetErrorRecovery = nullptr;
    decltype(&modbus_strerror) StrError = nullptr;
    decltype(&modbus_read_input_bits) ReadInputBits = nullptr;
    decltype(&modbus_read_input_registers) ReadInputRegisters = nullptr;
    decltype(&modbus_write_register) WriteRegister = nullptr;
    decltype(&modbus_write_bits) WriteBits = nullptr;
    decltype(&modbus_write_registers) WriteRegisters = nullptr;
    decltype(&modbus_receive_confirmation) ReceiveConfirmation = nullptr;
    decltype(&modbus_mapping_new_start_address) MappingNewStartAddress = nullptr;
    decltype(&modbus_mapping_free) MappingFree = nullptr;
    decltype(&modbus_reply) Reply = nullptr;
    decltype(&modbus_reply_exception) ReplyException = nullptr;
};

// The full path the build found libmodbus at (its libdir and SONAME).
ZODA_DRIVERS_EXPORT const char* ModbusLibraryPath();

// libmodbus's calls, loaded on the first call from ModbusLibraryPath() (once, whichever thread
// asks first; it stays loaded). nullptr when it cannot be loaded or lacks a call; `error`, when
// given, then says so in one phrase that names the path and the loader's reason.
ZODA_DRIVERS_EXPORT const TModbusCalls* ModbusLibrary(std::string* error = nullptr);

// Loads the calls from `path`, each time it is called, without keeping them for ModbusLibrary:
// what it does with a library that is missing or incomplete. false, with the phrase in `error`,
// when it cannot; the library, where it was opened, is closed again then.
ZODA_DRIVERS_EXPORT bool LoadModbusCalls(const char* path, TModbusCalls& calls, void*& handle, std::string& error);

}  // namespace zoda
