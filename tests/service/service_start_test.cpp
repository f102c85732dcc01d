// Starting the service changes no card: every address is bound before a card is opened, and a
// read-only service opens its cards without a direction job. The safe word is written to the
// cards that are due it, and logged only for those that took it.
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "drivers/modbus_map.h"
#include "service/modbus_server.h"
#include "service/network_address.h"
#include "tests/service/service_fixture.h"
#include "tests/support/spin_wait.h"

namespace zoda::testing {
namespace {

namespace map = zoda::modbus_map;
using service::TServiceOptions;

// A socket listening on a port of 127.0.0.1 the system chose, which the service cannot take.
class TTakenPort {
public:
    TTakenPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 1) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~TTakenPort() { ::close(fd_); }
    TTakenPort(const TTakenPort&) = delete;
    TTakenPort& operator=(const TTakenPort&) = delete;
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

struct TBindCase {
    const char* Name;
    bool TakenFirst;  // the taken address is the first (and only) one, or the second after a free one
};

class ServiceStartBind : public ::testing::TestWithParam<TBindCase> {};

TEST_P(ServiceStartBind, AnAddressThatCannotBeBoundMakesNoDriverCall) {
    TTakenPort taken;
    ASSERT_NE(taken.Port(), 0);
    TCountingCards driver;
    TVantrel controller(nullptr, driver.Driver());
    TServiceOptions options;
    options.CatchSignals = false;
    if (!GetParam().TakenFirst) options.Listen.push_back(*service::ParseListenAddress("127.0.0.1:0"));
    options.Listen.push_back(*service::ParseListenAddress(taken.Address()));
    std::ostringstream log;
    {
        service::TModbusServer server(controller, options, log);
        EXPECT_FALSE(server.Start());
    }
    EXPECT_NE(log.str().find("cannot listen on " + taken.Address()), std::string::npos) << log.str();
    EXPECT_EQ(log.str().find("open"), std::string::npos) << log.str();
    for (int card = 1; card <= 8; ++card) {
        EXPECT_EQ(driver.Opens(card), 0) << card;
        EXPECT_TRUE(driver.CallsOn(card).empty()) << card;
        EXPECT_FALSE(driver.Cards().card(card - 1).Open) << card;
    }
}

const TBindCase kBindCases[] = {{"TheOnlyAddressTaken", true}, {"TheSecondAddressTaken", false}};
INSTANTIATE_TEST_SUITE_P(Cases, ServiceStartBind, ::testing::ValuesIn(kBindCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ServiceStartReadOnly, OpensEveryCardWithoutADirectionJobOrAWord) {
    TServiceOptions options;
    options.ReadOnly = true;
    TServedCards served(options);
    auto client = served.Client(3);
    ASSERT_TRUE(client);
    std::uint16_t state = 0;
    ASSERT_EQ(modbus_read_input_registers(client.get(), map::kCardStateRegister, 1, &state), 1);
    EXPECT_EQ(state, map::kCardOpenInput);
    for (int card = 1; card <= 8; ++card) {
        EXPECT_TRUE(served.Cards().card(card - 1).Open) << card;
        const auto calls = served.Counting().CallsOn(card);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "QAPIExtSpecial"), 0) << card;
        EXPECT_EQ(served.Counting().Writes(card), 0) << card;
    }
}

TEST(ServiceStart, OpensEveryCardWithOneDirectionJobWhereTheDriverCannotTell) {
    TServedCards served;
    auto client = served.Client(3);
    ASSERT_TRUE(client);
    std::uint16_t state = 0;
    ASSERT_EQ(modbus_read_input_registers(client.get(), map::kCardStateRegister, 1, &state), 1);
    for (int card = 1; card <= 8; ++card) {
        const auto calls = served.Counting().CallsOn(card);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "QAPIExtSpecial"), 1) << card;
        EXPECT_EQ(served.Counting().Writes(card), 0) << card;
    }
}

// Card 4 is unplugged when the safe word falls due: its write fails and is not said to be
// done; it gets the safe word when it is plugged back, and the log says so then.
TEST(ServiceSafeWord, ACardAwayWhenItFallsDueGetsItWhenItIsBack) {
    TServiceOptions options;
    options.SafeWord = 0x000F00;
    options.SafeAfterMs = 200;
    options.RetryMs = 20;
    TServedCards served(options);
    auto client = served.Client(4);
    ASSERT_TRUE(client);
    const std::uint16_t word_and_output[3] = {0x00AA, 0, map::kDirectionOutput};
    ASSERT_EQ(modbus_write_registers(client.get(), 0, 3, word_and_output), 3);
    served.Cards().SetPresent(3, false);
    const int writes = served.Counting().Writes(4);
    // Nothing but the safe word's write calls card 4 now: once it fails, the card is closed as lost.
    ASSERT_TRUE(SpinUntil([&] {
        const auto calls = served.Counting().CallsOn(4);
        return std::find(calls.begin(), calls.end(), "QAPIExtCloseCard") != calls.end();
    }));
    served.Cards().SetPresent(3, true);
    ASSERT_TRUE(SpinUntil([&] { return served.Cards().card(3).Open && served.Cards().card(3).Latch == 0x000F00u; }));
    EXPECT_GT(served.Counting().Writes(4), writes);
    const std::string log = served.Stop();
    const auto failed = log.find("(the safe word)");
    const auto applied = log.find("outputs set to the safe word 0x000F00: it was still due (card 4)");
    ASSERT_NE(failed, std::string::npos) << log;
    ASSERT_NE(applied, std::string::npos) << log;
    EXPECT_LT(failed, applied) << log;
    EXPECT_EQ(log.find("outputs set to the safe word 0x000F00: no write"), std::string::npos) << log;
    // The cards set to input were left as they were.
    EXPECT_EQ(served.Cards().card(0).Latch, 0u);
}

}  // namespace
}  // namespace zoda::testing
