#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "drivers/modbus_library.h"

namespace zoda {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

bool LibmodbusInProcess() {
    void* handle = dlopen(ModbusLibraryPath(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

// This program does not link libmodbus, as the tool and the test window do not: it comes in
// with the first use and not before. In a child, so that no earlier case has loaded it.
TEST(ModbusLibraryTest, IsLoadedOnFirstUseOnly) {
    ASSERT_EQ(ModbusLibraryPath()[0], '/');
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (LibmodbusInProcess()) _exit(1);
        if (ModbusLibrary() == nullptr) _exit(2);
        _exit(LibmodbusInProcess() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: loaded before first use, 2: not loadable, 3: not loaded by it";
}

// The calls work: a context and a map made and freed through them.
TEST(ModbusLibraryTest, TheCallsAreLibmodbusOwn) {
    std::string error;
    const TModbusCalls* modbus = ModbusLibrary(&error);
    ASSERT_NE(modbus, nullptr) << error;
    modbus_t* context = modbus->NewTcp("127.0.0.1", 1502);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(modbus->SetSlave(context, 3), 0);
    EXPECT_EQ(modbus->GetSocket(context), -1);
    modbus->Free(context);
    modbus_mapping_t* map = modbus->MappingNewStartAddress(0, 4, 0, 4, 0, 2, 0, 2);
    ASSERT_NE(map, nullptr);
    modbus->MappingFree(map);
    EXPECT_THAT(modbus->StrError(EMBXILADD), HasSubstr("address"));
}

// Threads that ask at once all get the one set of calls.
TEST(ModbusLibraryTest, ThreadsAskingAtOnceShareOneLoad) {
    std::vector<const TModbusCalls*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = ModbusLibrary(); });
    for (auto& thread : threads) thread.join();
    for (const TModbusCalls* calls : seen) {
        EXPECT_NE(calls, nullptr);
        EXPECT_EQ(calls, seen.front());
    }
}

struct LoadFailureCase {
    const char* Name;
    std::string Path;
    std::vector<std::string> Said;  // each in the error
};

class ModbusLoadFailureTest : public ::testing::TestWithParam<LoadFailureCase> {};

// A library that cannot be used is named by its path with the reason, and left closed.
TEST_P(ModbusLoadFailureTest, SaysWhyAndKeepsNothing) {
    TModbusCalls calls;
    void* handle = reinterpret_cast<void*>(1);
    std::string error;
    EXPECT_FALSE(LoadModbusCalls(GetParam().Path.c_str(), calls, handle, error));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(calls.NewTcp, nullptr);
    EXPECT_EQ(calls.Reply, nullptr);
    EXPECT_THAT(error, HasSubstr("libmodbus " + GetParam().Path + " "));
    for (const std::string& said : GetParam().Said) EXPECT_THAT(error, HasSubstr(said));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ModbusLoadFailureTest,
    ::testing::Values(
        LoadFailureCase{"Missing", "/nonexistent/libmodbus.so.5", {"cannot be loaded: ", "No such file"}},
        // Never searched for: neither by a bare name nor from the current directory.
        LoadFailureCase{"BareName", "libmodbus.so.5", {"cannot be loaded: not a full path"}},
        LoadFailureCase{"Relative", "./libmodbus.so.5", {"cannot be loaded: not a full path"}},
        LoadFailureCase{"NotLibmodbus", ZODA_NOT_LIBMODBUS, {"cannot be used: ", "modbus_new_tcp"}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zoda
