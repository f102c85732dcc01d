#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controller/qlib.h"
#include "drivers/drivers_export.h"

namespace zoda {

class TQLibLibrary;

// What one attempt to load the maker's library found.
struct ZODA_DRIVERS_EXPORT TQLibLoadResult {
    enum class TOutcome {
        Loaded,            // found, loaded, all five calls resolve
        NotFound,          // the loader's search found no file of that name
        NotLoadable,       // a file was found (or the loader got further than "no such file") but it would not load
        LacksCalls,        // loaded, but one or more of the five calls are missing; unloaded again
        UnsafeSearchPath,  // the loader's search would reach the current directory or a relative folder; not tried
        BadName,           // the name holds a slash (or is empty), which would bypass the search; not tried
    };
    TOutcome Outcome = TOutcome::NotFound;
    // Set exactly when Outcome is Loaded.
    std::unique_ptr<TQLibLibrary> Library;
    // The full path of the file loaded or refused; empty when not known.
    std::string Path;
    // The dynamic loader's own error text (NotLoadable).
    std::string LoaderError;
    // The calls the library lacks, in the table's order (LacksCalls).
    std::vector<std::string> MissingCalls;
    // 32 or 64 when the file found is an ELF file of that class, else 0 (NotLoadable).
    int ElfBits = 0;
    // The elements of LD_LIBRARY_PATH, or of the loader's search path, that are not absolute
    // folders; "" stands for an empty element, which the loader takes as the current directory.
    std::vector<std::string> UnsafeFolders;
    // Whether UnsafeFolders came from LD_LIBRARY_PATH (else from the program's own search path).
    bool UnsafeFromEnvironment = false;
};

// The maker's shared library, loaded and checked; unloads it when destroyed.
class ZODA_DRIVERS_EXPORT TQLibLibrary {
public:
    ~TQLibLibrary();
    TQLibLibrary(const TQLibLibrary&) = delete;
    TQLibLibrary& operator=(const TQLibLibrary&) = delete;

    // The five calls as a driver table; valid while this object lives.
    const TQLibDriver& Driver() const { return driver_; }

    // Loads `file_name` through the dynamic loader's standard search and checks that all five
    // calls resolve. Never loads from the current directory or a relative folder: when the
    // search would reach one (an empty, "." or relative element of LD_LIBRARY_PATH, which the
    // loader splits at ':' and ';'), nothing is loaded. Writes nothing; the result says what
    // happened, with the file's full path where one was found.
    static TQLibLoadResult Load(const std::string& file_name = "libqlib32.so");

    // The folders the dynamic loader searches for this program, in its order (LD_LIBRARY_PATH,
    // the program's run path, the system folders), followed by the folders ldconfig lists in
    // /etc/ld.so.conf. For reports only: loading always goes through the loader itself.
    static std::vector<std::string> SearchFolders();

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

// The elements of a LD_LIBRARY_PATH value that the loader would take as the current directory or
// a folder relative to it, each once, in order ("" for an empty element). An empty value has no
// elements: the loader ignores it.
ZODA_DRIVERS_EXPORT std::vector<std::string> UnsafeLibraryPathElements(const std::string& library_path);

}  // namespace zoda
