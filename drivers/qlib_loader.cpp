#include "drivers/qlib_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <glob.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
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

// The folders the loader would search for a dlopen made by this program, as the loader itself
// reports them: empty elements show as ".", $LIB and the like expanded.
std::vector<std::string> LoaderSearchPath() {
    std::vector<std::string> folders;
    void* self = dlopen(nullptr, RTLD_LAZY);
    if (self == nullptr) return folders;
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
        *info = size;
        if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
        }
    }
    dlclose(self);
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

// Where the loader's search would find `file_name`, or "" when no searched folder holds it.
std::string FindInSearchFolders(const std::string& file_name) {
    for (const std::string& folder : TQLibLibrary::SearchFolders()) {
        if (!IsAbsoluteFolder(folder)) continue;
        const std::string path = folder + (folder.ends_with('/') ? "" : "/") + file_name;
        if (IsFile(path)) return path;
    }
    return {};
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

template <class Proc>
void Resolve(void* handle, const char* symbol, Proc& proc, std::vector<std::string>& missing) {
    proc = reinterpret_cast<Proc>(dlsym(handle, symbol));
    if (proc == nullptr) missing.emplace_back(symbol);
}

}  // namespace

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
    for (const std::string& folder : LoaderSearchPath()) AddOnce(folders, folder);
    AddLdconfigFolders("/etc/ld.so.conf", folders);
    return folders;
}

TQLibLibrary::TQLibLibrary(void* handle, const Procs& procs)
    : handle_(handle), procs_(procs), driver_(MakeDriverTable(procs_)) {}

TQLibLibrary::~TQLibLibrary() { dlclose(handle_); }

TQLibLoadResult TQLibLibrary::Load(const std::string& file_name) {
    using TOutcome = TQLibLoadResult::TOutcome;
    TQLibLoadResult result;
    // A name with a slash would bypass the search path; only bare names are looked up.
    if (file_name.empty() || file_name.find('/') != std::string::npos) {
        result.Outcome = TOutcome::BadName;
        return result;
    }

    // The loader cannot be told to skip a folder of its search, so a search that would reach
    // the current directory or a relative folder is not made at all.
    const char* library_path = std::getenv("LD_LIBRARY_PATH");
    if (library_path != nullptr && LibraryPathHonoured()) {
        result.UnsafeFolders = UnsafeLibraryPathElements(library_path);
        result.UnsafeFromEnvironment = !result.UnsafeFolders.empty();
    }
    if (result.UnsafeFolders.empty()) {
        for (const std::string& folder : LoaderSearchPath()) {
            if (!IsAbsoluteFolder(folder)) AddOnce(result.UnsafeFolders, folder);
        }
    }
    if (!result.UnsafeFolders.empty()) {
        result.Outcome = TOutcome::UnsafeSearchPath;
        return result;
    }

    dlerror();
    void* handle = dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        result.LoaderError = error != nullptr ? error : "";
        result.Path = FindInSearchFolders(file_name);
        // The loader's "no such file" for the name itself means nothing was found; any other
        // error (a missing dependency names that dependency) means a file was found.
        const bool loader_found_nothing = result.LoaderError == file_name + ": cannot open shared object file: No such file or directory";
        result.Outcome = result.Path.empty() && loader_found_nothing ? TOutcome::NotFound : TOutcome::NotLoadable;
        if (!result.Path.empty()) result.ElfBits = ElfClassBits(result.Path);
        return result;
    }

    result.Path = LoadedPath(handle, file_name);
    Procs procs{};
    // Every symbol is looked up, so the report names all that are missing.
    Resolve(handle, "QAPIExtOpenCard", procs.open, result.MissingCalls);
    Resolve(handle, "QAPIExtCloseCard", procs.close, result.MissingCalls);
    Resolve(handle, "QAPIExtSpecial", procs.special, result.MissingCalls);
    Resolve(handle, "QAPIExtReadDI32", procs.read, result.MissingCalls);
    Resolve(handle, "QAPIExtWriteDO32", procs.write, result.MissingCalls);
    if (!result.MissingCalls.empty()) {
        dlclose(handle);
        result.Outcome = TOutcome::LacksCalls;
        return result;
    }
    result.Outcome = TOutcome::Loaded;
    result.Library.reset(new TQLibLibrary(handle, procs));
    return result;
}

}  // namespace zoda
