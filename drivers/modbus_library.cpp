/*
 * Opens libmodbus at run time and fills a table of function pointers from it, all or nothing.
 * ModbusLibrary runs LoadModbusCalls once on the build's path and keeps the table, or the failure
 * text, in statics that later callers share. LoadModbusCalls holds no state of its own: on success
 * the caller receives the open handle, and on failure the handle is null and the table is empty.
 */
#include "drivers/modbus_library.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

#ifndef ZODA_LIBMODBUS_PATH
#error "ZODA_LIBMODBUS_PATH: the full path of libmodbus (libdir/SONAME) comes from the build"
#endif

namespace zoda {

const char* ModbusLibraryPath() { return ZODA_LIBMODBUS_PATH; }

bool LoadModbusCalls(const char* path, TModbusCalls& calls, void*& handle, std::string& error) {
    handle = nullptr;
    calls = TModbusCalls{};
    const std::string named = std::string("libmodbus ") + path;
    // Only a full path: a bare name would send the loader searching, and the current directory
    // or LD_LIBRARY_PATH could then hand it someone else's file.
    if (path == nullptr || path[0] != '/') {
        error = named + " cannot be loaded: not a full path";
        return false;
    }
    // Clears any earlier loader error, so that the text read after a failure belongs to this
    // dlopen.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the library's symbols from resolving references in libraries loaded later.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = named + " cannot be loaded: " + (why != nullptr ? why : "unknown reason");
        return false;
    }
    bool complete = true;
    // After the first failure the remaining lookups return at once, so the error names the first
    // missing call: without modbus_free, modbus_connect is not looked up.
    auto resolve = [&](auto& call, const char* name) {
        if (!complete) return;
        dlerror();
        void* address = dlsym(library, name);
        if (address == nullptr) {
            // dlerror gives null when the symbol exists but its address is null, hence the text of
            // our own.
            const char* why = dlerror();
            error = named + " cannot be used: " + (why != nullptr ? why : std::string(name) + " is missing");
            complete = false;
            return;
        }
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(address);
    };
    resolve(calls.NewTcp, "modbus_new_tcp");
    resolve(calls.NewTcpPi, "modbus_new_tcp_pi");
    resolve(calls.Free, "modbus_free");
    resolve(calls.Connect, "modbus_connect");
    resolve(calls.Close, "modbus_close");
    resolve(calls.SetSlave, "modbus_set_slave");
    resolve(calls.SetSocket, "modbus_set_socket");
    resolve(calls.GetSocket, "modbus_get_socket");
    resolve(calls.SetResponseTimeout, "modbus_set_response_timeout");
    resolve(calls.SetByteTimeout, "modbus_set_byte_timeout");
    resolve(calls.SetErrorRecovery, "modbus_set_error_recovery");
    resolve(calls.StrError, "modbus_strerror");
    resolve(calls.ReadInputBits, "modbus_read_input_bits");
    resolve(calls.ReadInputRegisters, "modbus_read_input_registers");
    resolve(calls.WriteRegister, "modbus_write_register");
    resolve(calls.WriteBits, "modbus_write_bits");
    resolve(calls.WriteRegisters, "modbus_write_registers");
    resolve(calls.ReceiveConfirmation, "modbus_receive_confirmation");
    resolve(calls.MappingNewStartAddress, "modbus_mapping_new_start_address");
    resolve(calls.MappingFree, "modbus_mapping_free");
    resolve(calls.Reply, "modbus_reply");
    resolve(calls.ReplyException, "modbus_reply_exception");
    if (!complete) {
        // The pointers already filled in would dangle once dlclose unmaps the library.
        calls = TModbusCalls{};
        dlclose(library);
        return false;
    }
    handle = library;
    return true;
}

const TModbusCalls* ModbusLibrary(std::string* error) {
    // Loaded once and never closed: contexts made through it may live until the program ends.
    static std::once_flag once;
    static TModbusCalls calls;
    static bool loaded = false;
    static std::string failure;
    // A failure is kept too: later calls report the same text without trying again.
    std::call_once(once, [] {
        void* handle = nullptr;
        loaded = LoadModbusCalls(ModbusLibraryPath(), calls, handle, failure);
    });
    if (!loaded && error != nullptr) *error = failure;
    return loaded ? &calls : nullptr;
}

}  // namespace zoda
