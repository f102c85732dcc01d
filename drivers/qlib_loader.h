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
    // The library's exported functions, offering the five calls to the driver table.
    struct Procs {
        QAPIExtOpenCardProc open;
        QAPIExtCloseCardProc close;
        QAPIExtSpecialProc special;
        QAPIExtReadDI32Proc read;
        QAPIExtWriteDO32Proc write;

        int32_t OpenCard(int32_t card_type, int32_t card_no) const { return open(card_type, card_no); }
        void CloseCard(int32_t handle) const { close(handle); }
        void Special(int32_t handle, int32_t job, int32_t parameter1, int32_t parameter2) const {
            special(handle, job, parameter1, parameter2);
        }
        uint32_t ReadDI32(int32_t handle, int32_t channel, int32_t mode) const {
            return static_cast<uint32_t>(read(handle, channel, mode));
        }
        void WriteDO32(int32_t handle, int32_t channel, uint32_t value, int32_t mode) const {
            write(handle, channel, static_cast<int32_t>(value), mode);
        }
    };
    TQLibLibrary(void* handle, const Procs& procs);

    void* handle_;
    Procs procs_;
    TQLibDriver driver_;
};

}  // namespace zoda
