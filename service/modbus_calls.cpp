/*
 * Binds the libmodbus functions at run time and hands them out as one table, filled on the first
 * ModbusCalls and shared by later calls. A table with a gap is never returned.
 */
#include "service/modbus_calls.h"

#include <dlfcn.h>

namespace zoda::service {
namespace {

struct TLoaded {
    TModbusCalls Calls{};
    bool Complete = false;
    std::string Error;
};

template <class Call>
bool Resolve(void* library, const char* name, Call& call, std::string& error) {
    call = reinterpret_cast<Call>(dlsym(library, name));
    // Only the first missing name is reported; later ones leave the text alone.
    if (call == nullptr && error.empty()) error = std::string(ZODA_LIBMODBUS_PATH) + " lacks " + name;
    return call != nullptr;
}

TLoaded Load() {
    TLoaded loaded;
    // Kept for the life of the process: its calls may be in use until the end.
    void* library = dlopen(ZODA_LIBMODBUS_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        loaded.Error = reason != nullptr ? reason : ZODA_LIBMODBUS_PATH;
        return loaded;
    }
    TModbusCalls& c = loaded.Calls;
    // Resolve stands to the left of && in the lines below, so each name is looked up even after an
    // earlier one failed.
    bool all = Resolve(library, "modbus_new_tcp", c.NewTcp, loaded.Error);
    all = Resolve(library, "modbus_set_socket", c.SetSocket, loaded.Error) && all;
    all = Resolve(library, "modbus_free", c.Free, loaded.Error) && all;
    all = Resolve(library, "modbus_reply", c.Reply, loaded.Error) && all;
    all = Resolve(library, "modbus_reply_exception", c.ReplyException, loaded.Error) && all;
    all = Resolve(library, "modbus_mapping_new_start_address", c.MappingNew, loaded.Error) && all;
    all = Resolve(library, "modbus_mapping_free", c.MappingFree, loaded.Error) && all;
    loaded.Complete = all;
    return loaded;
}

}  // namespace

const TModbusCalls* ModbusCalls(std::string* error) {
    // A failed load is kept as well: later calls return nullptr with the same reason and do not
    // try again.
    static const TLoaded loaded = Load();
    if (!loaded.Complete && error != nullptr) *error = loaded.Error;
    return loaded.Complete ? &loaded.Calls : nullptr;
}

}  // namespace zoda::service
