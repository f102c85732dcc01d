// The test window on remote cards: its Port write and read go through the network to a served
// card whose inputs follow its outputs, and back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "drivers/remote_cards.h"
#include "fake_modbus_server.h"
#include "testapp/form1.h"
#include "tests/support/scoped_driver.h"
#include "tests/support/scripted_application.h"

namespace zoda::testing {
namespace {

namespace map = modbus_map;

class RemoteWindowTest : public ::testing::Test {
protected:
    RemoteWindowTest() {
        // The members are already built when this body runs, so the window exists before the
        // server has its card 2. The card only has to be there before the first click that opens
        // it.
        server.AddCard(2, map::kCardOpenInput);
        server.SetLoopback(2);
        form->show();
        QApplication::processEvents();
    }
    static TRemoteSettings Settings(int port) {
        TRemoteSettings settings;
        settings.Host = "127.0.0.1";
        settings.Port = port;
        return settings;
    }
    static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The order matters: cards needs the port of a server that already exists. Destruction runs
    // backwards, so the window goes first, while the driver and the server are still there.
    ScriptedApplication app;
    TFakeModbusServer server;
    TRemoteCards cards{Settings(server.Port())};
    ScopedDriver bound{cards.Driver()};
    std::unique_ptr<TForm1> form = std::make_unique<TForm1>();
};

TEST_F(RemoteWindowTest, PortWriteAndReadGoThroughTheNetwork) {
    Click(form->RadioGroup1->Item(1));
    Click(form->Button1);
    ASSERT_EQ(form->Panel1->Caption(), "Karte offen");
    Click(form->RadioGroup3->Item(1));
    EXPECT_EQ(server.HoldingRegister(2, map::kDirectionRegister), map::kDirectionOutput);

    form->Nibbox1->setText("A5C3F0");
    Click(form->Button5);
    // The 24-bit word is split over two 16-bit registers: 0xA5C3F0 gives 0xC3F0 low and 0x00A5
    // high.
    EXPECT_EQ(server.HoldingRegister(2, map::kOutputWordLow), 0xC3F0);
    EXPECT_EQ(server.HoldingRegister(2, map::kOutputWordHigh), 0x00A5);

    // Overwritten so that the text checked below can only come from the read.
    form->Nibbox1->setText("0");
    Click(form->Button4);
    EXPECT_EQ(form->Nibbox1->text(), "A5C3F0");
}

}  // namespace
}  // namespace zoda::testing
