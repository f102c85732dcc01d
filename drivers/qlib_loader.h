#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/qlib.h"
#include "drivers/drivers_export.h"

namespace zoda {

class TQLibLibrary;

// What one attempt to load the maker's library found.
struct ZODA_DRIVERS_EXPORT TQLibLoadResult {
    enum class TOutcome {
        Loaded,            // found, loaded, all five calls resolve to functions
        NotFound,          // no folder of the loader's search, nor its cache, holds a file of that name
        NotLoadable,       // a file of that name is there, but the loader would not load it
        LacksCalls,        // loaded, but one or more of the five calls are missing or not functions; unloaded again
        UnsafeSearchPath,  // the loader's search would reach the current directory or a relative folder; not tried
        BadName,           // the name holds a slash (or is empty), which would bypass the search; not tried
    };
    TOutcome Outcome = TOutcome::NotFound;
    // Set exactly when Outcome is Loaded.
    std::unique_ptr<TQLibLibrary> Library;
    // The full path of the file loaded or refused; empty when not known.
    std::string Path;
    // The dynamic loader's own error text (NotLoadable), in the user's language.
    std::string LoaderError;
    // The calls the library lacks, in the table's order (LacksCalls); a name the library exports
    // as something other than a function (a variable) counts as lacking.
    std::vector<std::string> MissingCalls;
    // Those of MissingCalls that the library does export, but not as functions.
    std::vector<std::string> NotFunctions;
    // 32 or 64 when the file found is an ELF file of that class, else 0 (NotLoadable).
    int ElfBits = 0;
    // The elements of LD_LIBRARY_PATH, or of the loader's search path, that are not absolute
    // folders; "" stands for an empty element, which the loader takes as the current directory.
    std::vector<std::string> UnsafeFolders;
    // Whether UnsafeFolders came from LD_LIBRARY_PATH (else from the program's own search path).
    bool UnsafeFromEnvironment = false;
};

// How to load the maker's library. The loader reads no environment: the host says what it knows.
struct ZODA_DRIVERS_EXPORT TQLibLoadOptions {
    // Looked up by the dynamic loader's standard search; must be a bare file name.
    std::string FileName = "libqlib32.so";
    // The value of LD_LIBRARY_PATH the program was started with, nullopt when unset. The loader
    // checks its elements before any search (the dynamic loader itself took the value at start).
    std::optional<std::string> LibrarySearchPath;
    // Starts the line written on stderr when the library ends or crashes the program while it is
    // being loaded ("<Program>: the card library ... ended the program while loading").
    std::string Program = "vantrel";
    // Told, one line at a time (no program name, no line break), what the loaded library did
    // wrong in use, such as giving out a handle that another card holds. Called on the thread of
    // the driver call, so it must be safe to call from every thread that makes driver calls.
    // Must outlive the library. May be empty: then nothing is told.
    std::function<void(const std::string&)> Note;
};

// The maker's shared library, loaded and checked; unloads it when destroyed.
class ZODA_DRIVERS_EXPORT TQLibLibrary {
public:
    ~TQLibLibrary();
    TQLibLibrary(const TQLibLibrary&) = delete;
    TQLibLibrary& operator=(const TQLibLibrary&) = delete;

    // The five calls as a driver table; valid while this object lives. An open that returns a
    // handle which another card still holds is taken as failed (handle 0, the held handle stays
    // open) and told to the load options' Note: a library must give each open card its own handle.
    // The library cannot tell whether a card is gone, how a call went or which direction a card
    // has: the table's HandleLost, LastCallOutcome and HandleDirection are NULL.
    const TQLibDriver& Driver() const { return driver_; }

    // Loads options.FileName through the dynamic loader's standard search and checks that all
    // five calls resolve to functions. Never loads from the current directory or a relative
    // folder: when the search would reach one (an empty, "." or relative element of
    // LD_LIBRARY_PATH, which the loader splits at ':' and ';', or of the program's run path),
    // nothing is loaded. Whether a file was found is decided by looking for it where the loader
    // looks (never from the loader's error text, which follows the user's language).
    //
    // While the library's start-up code runs, a call of exit() or a crash (SIGSEGV, SIGBUS,
    // SIGILL, SIGFPE, SIGABRT) in it ends the program with status 3 after one line on stderr
    // that names the library. Otherwise writes nothing; the result says what happened, with the
    // file's full path where one was found.
    static TQLibLoadResult Load(const TQLibLoadOptions& options);

    // The folders the dynamic loader searches for this program's loads, in its order
    // (LD_LIBRARY_PATH, the run paths, the system folders), followed by the folders ldconfig
    // lists in /etc/ld.so.conf. For reports only: loading always goes through the loader itself.
    static std::vector<std::string> SearchFolders();

    // Where the loader's search finds `file_name`: the first file of that name in a folder it
    // searches or listed in its cache (/etc/ld.so.cache), in the loader's order; "" when none.
    static std::string FindInLoaderSearch(const std::string& file_name);

private:
    struct Calls;
    TQLibLibrary(void* handle, std::unique_ptr<Calls> calls);

    void* handle_;
    std::unique_ptr<Calls> calls_;
    TQLibDriver driver_;
};

// The elements of a LD_LIBRARY_PATH value that the loader would take as the current directory or
// a folder relative to it, each once, in order ("" for an empty element). An empty value has no
// elements: the loader ignores it.
ZODA_DRIVERS_EXPORT std::vector<std::string> UnsafeLibraryPathElements(const std::string& library_path);

// The file paths that the loader's cache file (the format of /etc/ld.so.cache, given its bytes)
// lists under `file_name`, in the cache's order; none when the bytes are not such a cache.
ZODA_DRIVERS_EXPORT std::vector<std::string> LoaderCacheEntries(const std::string& cache_bytes, const std::string& file_name);

}  // namespace zoda
