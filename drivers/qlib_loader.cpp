#include "drivers/qlib_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <glob.h>
#include <link.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>

#include "controller/driver_adapter.h"

namespace zoda {
namespace {

bool IsAbsoluteFolder(std::string_view element) {
    // $ORIGIN is the program's own folder, which the loader makes absolute.
    return element.starts_with('/') || element.starts_with("$ORIGIN") || element.starts_with("${ORIGIN}");
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The folders the loader searches for a dlopen made by the object behind `handle`, as the loader
// itself reports them: empty elements show as ".", $LIB and the like expanded. The cache is not
// among them.
std::vector<std::string> SearchPathOf(void* handle) {
    std::vector<std::string> folders;
    Dl_serinfo size{};
    if (dlinfo(handle, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
        *info = size;
        if (dlinfo(handle, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
        }
    }
    return folders;
}

// The loader takes the run paths of the object that calls dlopen (this one, which may be a
// shared library of its own) and, for the older DT_RPATH, of the program too; so the search of a
// load made here is this object's, and the program's is looked at as well where safety is asked.
std::vector<std::string> OwnSearchPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnSearchPath), &info) != 0 && info.dli_fname != nullptr) {
        // Fails for the program itself, whose name the loader does not keep; the program's
        // search path is the right one then.
        if (void* self = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
            std::vector<std::string> folders = SearchPathOf(self);
            dlclose(self);
            return folders;
        }
    }
    std::vector<std::string> folders;
    if (void* program = dlopen(nullptr, RTLD_LAZY)) {
        folders = SearchPathOf(program);
        dlclose(program);
    }
    return folders;
}

std::vector<std::string> ProgramSearchPath() {
    std::vector<std::string> folders;
    if (void* program = dlopen(nullptr, RTLD_LAZY)) {
        folders = SearchPathOf(program);
        dlclose(program);
    }
    return folders;
}

// The folders of /etc/ld.so.conf and the files it includes, which ldconfig puts in its cache.
void AddLdconfigFolders(const std::string& conf_file, std::vector<std::string>& folders, int depth = 0) {
    std::ifstream conf(conf_file);
    for (std::string line; depth < 8 && std::getline(conf, line);) {
        line = line.substr(0, line.find('#'));
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line.starts_with("include") && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
            std::string pattern = line.substr(line.find_first_not_of(" \t", 7));
            if (!pattern.starts_with('/')) pattern = conf_file.substr(0, conf_file.rfind('/') + 1) + pattern;
            glob_t matches{};
            if (glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
                for (std::size_t i = 0; i < matches.gl_pathc; ++i) AddLdconfigFolders(matches.gl_pathv[i], folders, depth + 1);
            }
            globfree(&matches);
        } else if (line.starts_with('/')) {
            AddOnce(folders, line);
        }
    }
}

bool IsFile(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The system folders the loader searches last, after its cache ("/lib", "/usr/lib" and their
// multiarch and lib64 forms).
bool IsSystemFolder(std::string_view folder) {
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    for (std::string_view top : {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/lib32", "/usr/lib32"}) {
        if (folder == top) return true;
        if (folder.starts_with(top) && folder.size() > top.size() && folder[top.size()] == '/' &&
            folder.find('/', top.size() + 1) == std::string_view::npos) {
            return true;  // a multiarch folder such as /usr/lib/x86_64-linux-gnu
        }
    }
    return false;
}

int ElfClassBits(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char ident[EI_NIDENT] = {};
    if (!file.read(ident, sizeof ident) || std::string_view(ident, SELFMAG) != ELFMAG) return 0;
    return ident[EI_CLASS] == ELFCLASS32 ? 32 : ident[EI_CLASS] == ELFCLASS64 ? 64 : 0;
}

std::string LoadedPath(void* handle, const std::string& fallback) {
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr || *map->l_name == '\0') {
        return fallback;
    }
    std::string path = map->l_name;
    if (!path.starts_with('/')) {
        if (char* resolved = realpath(path.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
        }
    }
    return path;
}

// Whether LD_LIBRARY_PATH takes part in the search: the loader ignores it for set-user-ID and
// similar programs.
bool LibraryPathHonoured() { return getauxval(AT_SECURE) == 0; }

// Whether `address` lies in an executable segment of a loaded object.
bool InExecutableSegment(const void* address) {
    struct Query {
        std::uintptr_t Address;
        bool Found;
    } query{reinterpret_cast<std::uintptr_t>(address), false};
    dl_iterate_phdr(
        [](struct dl_phdr_info* object, std::size_t, void* data) {
            auto* q = static_cast<Query*>(data);
            for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = object->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
                const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
                if (q->Address >= start && q->Address < start + segment.p_memsz) {
                    q->Found = true;
                    return 1;
                }
            }
            return 0;
        },
        &query);
    return query.Found;
}

// Whether what dlsym found under a call's name is a function. The symbol table says so when the
// address is a symbol's own (a function, or an indirect function the loader has resolved); a
// variable, thread-local or common symbol is data. Where the table has no symbol of a known
// kind there (a resolved indirect function's hidden body, an assembler label without a type),
// the address must at least lie in code.
bool IsFunction(void* address) {
    Dl_info info{};
    void* entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) != 0 && entry != nullptr) {
        const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
        switch (ELF64_ST_TYPE(symbol->st_info)) {
        case STT_FUNC:
        case STT_GNU_IFUNC:
            return true;
        case STT_OBJECT:
        case STT_TLS:
        case STT_COMMON:
            return false;
        default:
            break;
        }
    }
    return InExecutableSegment(address);
}

template <class Proc>
void Resolve(void* handle, const char* symbol, Proc& proc, TQLibLoadResult& result) {
    void* address = dlsym(handle, symbol);
    proc = nullptr;
    if (address == nullptr) {
        result.MissingCalls.emplace_back(symbol);
    } else if (!IsFunction(address)) {
        result.MissingCalls.emplace_back(symbol);
        result.NotFunctions.emplace_back(symbol);
    } else {
        proc = reinterpret_cast<Proc>(address);
    }
}

// ---- The library's start-up code ending the program -------------------------------------
//
// dlopen runs the library's constructors, which may call exit() (status 0 would pass for
// success) or crash (the shell says "Segmentation fault" and nothing names the library). While
// one load runs, an exit handler and handlers of the crash signals say which library it was
// and end the program with status 3. A crash signal counts only on the loading thread; one of
// any other thread goes to the handler that was there before. Everything they write is prepared before
// the load, so they only call write() and _exit(), which are async-signal-safe.

constexpr int kEndedWhileLoadingStatus = 3;
constexpr std::array kCrashSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

struct TLoadWatch {
    // "<program>: the card library <path> ended the program while loading (it called exit)\n"
    std::string Exited;
    std::string QuickExited;  // the same for quick_exit
    std::array<std::string, kCrashSignals.size()> Crashed;  // "...crashed the program while loading (SIGSEGV)\n"
    std::array<struct sigaction, kCrashSignals.size()> Previous{};
    std::atomic<long> Thread{0};            // the loading thread's id, 0 while no load runs
};

TLoadWatch& Watch() {
    static TLoadWatch* watch = new TLoadWatch;  // never destroyed: the handlers may run at exit
    return *watch;
}

long ThreadId() { return syscall(SYS_gettid); }

bool OnLoadingThread() {
    const long loading = Watch().Thread.load();
    return loading != 0 && loading == ThreadId();
}

void WriteAll(const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(STDERR_FILENO, text, size);
        if (written <= 0) return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Any thread's exit counts while a load runs: the library may end the program from a thread of
// its own, and an exit that waited for the load would never finish (the loader holds its lock).
void EndedWhileLoading(std::string TLoadWatch::*line) {
    TLoadWatch& watch = Watch();
    if (watch.Thread.load() == 0) return;
    WriteAll((watch.*line).data(), (watch.*line).size());
    _exit(kEndedWhileLoadingStatus);
}

void ExitedWhileLoading() { EndedWhileLoading(&TLoadWatch::Exited); }
void QuickExitedWhileLoading() { EndedWhileLoading(&TLoadWatch::QuickExited); }

void CrashedWhileLoading(int signal_number, siginfo_t* info, void*) {
    std::size_t index = 0;
    while (index < kCrashSignals.size() && kCrashSignals[index] != signal_number) ++index;
    if (index == kCrashSignals.size()) return;
    TLoadWatch& watch = Watch();
    if (OnLoadingThread()) {
        WriteAll(watch.Crashed[index].data(), watch.Crashed[index].size());
        _exit(kEndedWhileLoadingStatus);
    }
    // Another thread's: the handler that was there before takes it. A fault happens again on
    // return; a signal that was sent must be sent again.
    sigaction(signal_number, &watch.Previous[index], nullptr);
    if (info == nullptr || info->si_code <= 0) raise(signal_number);
}

const char* SignalName(int signal_number) {
    switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
    }
}

// Watches one load for its whole life; loads are made one at a time.
class TWatchedLoad {
public:
    TWatchedLoad(const std::string& program, const std::string& library) : lock_(Mutex()) {
        static std::once_flag registered;
        // Exit handlers cannot be removed, so they are added once and do nothing between loads.
        // atexit and at_quick_exit (not on_exit, which would tell the status) bind them to this
        // object, so that unloading it (a host's plugin) takes them away too.
        std::call_once(registered, [] {
            std::atexit(ExitedWhileLoading);
            std::at_quick_exit(QuickExitedWhileLoading);
        });
        TLoadWatch& watch = Watch();
        const std::string head = program + ": the card library " + library;
        watch.Exited = head + " ended the program while loading (it called exit)\n";
        watch.QuickExited = head + " ended the program while loading (it called quick_exit)\n";
        for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
            watch.Crashed[i] = head + " crashed the program while loading (" + SignalName(kCrashSignals[i]) + ")\n";
        }
        struct sigaction action{};
        action.sa_sigaction = CrashedWhileLoading;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kCrashSignals.size(); ++i) sigaction(kCrashSignals[i], &action, &watch.Previous[i]);
        watch.Thread.store(ThreadId());
    }
    ~TWatchedLoad() {
        TLoadWatch& watch = Watch();
        watch.Thread.store(0);
        for (std::size_t i = 0; i < kCrashSignals.size(); ++i) sigaction(kCrashSignals[i], &watch.Previous[i], nullptr);
    }
    TWatchedLoad(const TWatchedLoad&) = delete;
    TWatchedLoad& operator=(const TWatchedLoad&) = delete;

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    std::lock_guard<std::mutex> lock_;
};

// ---- The loader's cache --------------------------------------------------------------------

// The layout of glibc's cache file, "glibc-ld.so.cache" version "1.1" (written by ldconfig since
// glibc 2.2; alone since 2.32, after the old "ld.so-1.7.0" table before that): a header, then
// `nlibs` entries, then the strings; an entry's key (the file name) and value (its path) are
// offsets from the start of that header.
constexpr std::string_view kCacheMagic = "glibc-ld.so.cache1.1";
constexpr std::size_t kCacheHeaderSize = 48;  // magic and version 20, nlibs, len_strings, flags 4, extension, unused 3x4
constexpr std::size_t kCacheEntrySize = 24;   // flags, key, value, osversion, hwcap (8)

std::uint32_t ReadWord(const std::string& bytes, std::size_t at) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    return word;
}

std::string CacheString(const std::string& bytes, std::size_t base, std::uint32_t offset) {
    const std::size_t at = base + offset;
    if (offset == 0 || at >= bytes.size()) return {};
    const std::size_t end = bytes.find('\0', at);
    return end == std::string::npos ? std::string() : bytes.substr(at, end - at);
}

std::string LoaderCache() {
    std::ifstream file("/etc/ld.so.cache", std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

}  // namespace

std::vector<std::string> LoaderCacheEntries(const std::string& cache_bytes, const std::string& file_name) {
    std::vector<std::string> paths;
    const std::size_t base = cache_bytes.find(kCacheMagic);
    if (base == std::string::npos || cache_bytes.size() - base < kCacheHeaderSize) return paths;
    const std::uint32_t count = ReadWord(cache_bytes, base + 20);
    if (count > (cache_bytes.size() - base - kCacheHeaderSize) / kCacheEntrySize) return paths;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = base + kCacheHeaderSize + i * kCacheEntrySize;
        if (CacheString(cache_bytes, base, ReadWord(cache_bytes, entry + 4)) != file_name) continue;
        const std::string path = CacheString(cache_bytes, base, ReadWord(cache_bytes, entry + 8));
        if (!path.empty()) AddOnce(paths, path);
    }
    return paths;
}

std::vector<std::string> UnsafeLibraryPathElements(const std::string& library_path) {
    std::vector<std::string> unsafe;
    if (library_path.empty()) return unsafe;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = library_path.find_first_of(":;", begin);
        const std::string element = library_path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!IsAbsoluteFolder(element)) AddOnce(unsafe, element);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return unsafe;
}

std::vector<std::string> TQLibLibrary::SearchFolders() {
    std::vector<std::string> folders;
    for (const std::string& folder : OwnSearchPath()) AddOnce(folders, folder);
    AddLdconfigFolders("/etc/ld.so.conf", folders);
    return folders;
}

// The loader's order for a bare name: the run paths and LD_LIBRARY_PATH (which its search path
// report lists in order), then the cache, then the system folders (the report's last
// elements). Only files count: a folder of that name is no library. Cache entries whose file
// is gone (ldconfig not run since) are not found either, as the loader does not find them.
std::string TQLibLibrary::FindInLoaderSearch(const std::string& file_name) {
    std::vector<std::string> folders = OwnSearchPath();
    auto system = folders.end();
    while (system != folders.begin() && IsSystemFolder(*(system - 1))) --system;
    const auto in_folder = [&](const std::string& folder) -> std::string {
        if (!IsAbsoluteFolder(folder) || folder.starts_with('$')) return {};
        const std::string path = folder + (folder.ends_with('/') ? "" : "/") + file_name;
        return IsFile(path) ? path : std::string();
    };
    for (auto folder = folders.begin(); folder != system; ++folder) {
        if (std::string path = in_folder(*folder); !path.empty()) return path;
    }
    for (const std::string& path : LoaderCacheEntries(LoaderCache(), file_name)) {
        if (IsFile(path)) return path;
    }
    for (auto folder = system; folder != folders.end(); ++folder) {
        if (std::string path = in_folder(*folder); !path.empty()) return path;
    }
    return {};
}

// The library's exported functions offering the five calls to the driver table, and the
// handles it gave out, so that a handle given twice is caught before two cards share it.
struct TQLibLibrary::Calls {
    QAPIExtOpenCardProc open = nullptr;
    QAPIExtCloseCardProc close = nullptr;
    QAPIExtSpecialProc special = nullptr;
    QAPIExtReadDI32Proc read = nullptr;
    QAPIExtWriteDO32Proc write = nullptr;
    std::string path;
    std::function<void(const std::string&)> note;
    std::mutex held_mutex;
    std::map<std::int32_t, std::int32_t> held;  // handle -> card number it was given for

    int32_t OpenCard(int32_t card_type, int32_t card_no) {
        const int32_t handle = open(card_type, card_no);
        if (handle == 0) return 0;
        std::int32_t holder = 0;
        {
            const std::lock_guard lock(held_mutex);
            const auto [at, fresh] = held.try_emplace(handle, card_no);
            if (fresh) return handle;
            holder = at->second;
        }
        if (note) {
            note("the card library " + path + " gave card " + std::to_string(card_no + 1) + " the handle " +
                 std::to_string(handle) + " that card " + std::to_string(holder + 1) +
                 " holds; that open is taken as failed");
        }
        return 0;
    }
    void CloseCard(int32_t handle) {
        {
            // Forgotten before the close, so that the library may give it out again at once.
            const std::lock_guard lock(held_mutex);
            held.erase(handle);
        }
        close(handle);
    }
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

TQLibLibrary::TQLibLibrary(void* handle, std::unique_ptr<Calls> calls)
    : handle_(handle), calls_(std::move(calls)), driver_(MakeDriverTable(*calls_)) {}

TQLibLibrary::~TQLibLibrary() { dlclose(handle_); }

TQLibLoadResult TQLibLibrary::Load(const TQLibLoadOptions& options) {
    using TOutcome = TQLibLoadResult::TOutcome;
    TQLibLoadResult result;
    const std::string& file_name = options.FileName;
    // A name with a slash would bypass the search path; only bare names are looked up.
    if (file_name.empty() || file_name.find('/') != std::string::npos) {
        result.Outcome = TOutcome::BadName;
        return result;
    }

    // The loader cannot be told to skip a folder of its search, so a search that would reach
    // the current directory or a relative folder is not made at all.
    if (options.LibrarySearchPath && LibraryPathHonoured()) {
        result.UnsafeFolders = UnsafeLibraryPathElements(*options.LibrarySearchPath);
        result.UnsafeFromEnvironment = !result.UnsafeFolders.empty();
    }
    if (result.UnsafeFolders.empty()) {
        for (const auto& search : {OwnSearchPath(), ProgramSearchPath()}) {
            for (const std::string& folder : search) {
                if (!IsAbsoluteFolder(folder)) AddOnce(result.UnsafeFolders, folder);
            }
        }
    }
    if (!result.UnsafeFolders.empty()) {
        result.Outcome = TOutcome::UnsafeSearchPath;
        return result;
    }

    // Found or not is the search's answer, looked up where the loader looks; the loader's
    // error text is for people, and in their language.
    result.Path = FindInLoaderSearch(file_name);
    void* handle = nullptr;
    {
        const TWatchedLoad watch(options.Program, result.Path.empty() ? file_name : result.Path);
        dlerror();
        handle = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        const char* error = dlerror();
        result.LoaderError = error != nullptr ? error : "";
        result.Outcome = result.Path.empty() ? TOutcome::NotFound : TOutcome::NotLoadable;
        if (!result.Path.empty()) result.ElfBits = ElfClassBits(result.Path);
        return result;
    }

    result.Path = LoadedPath(handle, result.Path.empty() ? file_name : result.Path);
    auto calls = std::make_unique<Calls>();
    // Every symbol is looked up, so the report names all that are missing.
    Resolve(handle, "QAPIExtOpenCard", calls->open, result);
    Resolve(handle, "QAPIExtCloseCard", calls->close, result);
    Resolve(handle, "QAPIExtSpecial", calls->special, result);
    Resolve(handle, "QAPIExtReadDI32", calls->read, result);
    Resolve(handle, "QAPIExtWriteDO32", calls->write, result);
    if (!result.MissingCalls.empty()) {
        dlclose(handle);
        result.Outcome = TOutcome::LacksCalls;
        return result;
    }
    calls->path = result.Path;
    calls->note = options.Note;
    result.Outcome = TOutcome::Loaded;
    result.Library.reset(new TQLibLibrary(handle, std::move(calls)));
    return result;
}

}  // namespace zoda
