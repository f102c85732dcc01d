#include "drivers/qlib_loader.h"

#include <dlfcn.h>

#include "controller/driver_adapter.h"

namespace zoda {
namespace {

template <class Proc>
bool Resolve(void* handle, const char* symbol, Proc& proc, std::ostream& errors, const std::string& file_name) {
    proc = reinterpret_cast<Proc>(dlsym(handle, symbol));
    if (proc == nullptr) errors << file_name << ": the card library lacks " << symbol << " and is not used\n";
    return proc != nullptr;
}

}  // namespace

TQLibLibrary::TQLibLibrary(void* handle, const Procs& procs)
    : handle_(handle), procs_(procs), driver_(MakeDriverTable(procs_)) {}

TQLibLibrary::~TQLibLibrary() { dlclose(handle_); }

std::unique_ptr<TQLibLibrary> TQLibLibrary::Load(std::ostream& errors, const std::string& file_name) {
    // A name with a slash would bypass the search path; only bare names are looked up.
    if (file_name.empty() || file_name.find('/') != std::string::npos) {
        errors << file_name << ": not a bare library name; the card library is not used\n";
        return nullptr;
    }
    void* handle = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    Procs procs{};
    // Every symbol is looked up, so the message names all that are missing.
    const int resolved = Resolve(handle, "QAPIExtOpenCard", procs.open, errors, file_name) +
                         Resolve(handle, "QAPIExtCloseCard", procs.close, errors, file_name) +
                         Resolve(handle, "QAPIExtSpecial", procs.special, errors, file_name) +
                         Resolve(handle, "QAPIExtReadDI32", procs.read, errors, file_name) +
                         Resolve(handle, "QAPIExtWriteDO32", procs.write, errors, file_name);
    if (resolved != 5) {
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<TQLibLibrary>(new TQLibLibrary(handle, procs));
}

}  // namespace zoda
