#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "controller/qlib.h"

namespace zoda {

// The maker's shared library, loaded and checked; unloads it when destroyed.
class TQLibLibrary {
public:
    ~TQLibLibrary();
    TQLibLibrary(const TQLibLibrary&) = delete;
    TQLibLibrary& operator=(const TQLibLibrary&) = delete;

    // The five calls as a driver table; valid while this object lives.
    const TQLibDriver& Driver() const { return driver_; }

    // Loads `file_name` through the dynamic loader's standard search only (a bare name never
    // resolves against the current directory) and checks that all five calls resolve. Returns
    // nullptr when the library is absent (silently) or incomplete (with a message on `errors`).
    static std::unique_ptr<TQLibLibrary> Load(std::ostream& errors, const std::string& file_name = "libqlib32.so");

private:
    struct Procs {
        QAPIExtOpenCardProc open;
        QAPIExtCloseCardProc close;
        QAPIExtSpecialProc special;
        QAPIExtReadDI32Proc read;
        QAPIExtWriteDO32Proc write;
    };
    TQLibLibrary(void* handle, const Procs& procs);

    void* handle_;
    Procs procs_;
    TQLibDriver driver_;
};

}  // namespace zoda
