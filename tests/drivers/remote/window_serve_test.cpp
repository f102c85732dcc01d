// The test window on cards our own service serves: its Port write and read go through the
// remote cards, over a socket of 127.0.0.1, to the service's controller and its simulated cards,
// and back, so both ends of the network path are this project's and must agree on the map.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "drivers/remote_cards.h"
#include "testapp/form1.h"
#include "tests/service/service_fixture.h"
#include "tests/support/scoped_driver.h"
#include "tests/support/scripted_application.h"

namespace zoda::testing {
namespace {

class ServedWindowTest : public ::testing::Test {
protected:
    ServedWindowTest() {
        form->show();
        QApplication::processEvents();
    }
    ~ServedWindowTest() override {
        // The window closes its card through the network while the service still answers.
        form.reset();
        served.Stop();
    }
    static TRemoteSettings Settings(int port) {
        TRemoteSettings settings;
        settings.Host = "127.0.0.1";
        settings.Port = port;
        return settings;
    }
    static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void OpenCard2() {
        Click(form->RadioGroup1->Item(1));
        Click(form->Button1);
        ASSERT_EQ(form->Panel1->Caption(), "Karte offen");
    }

    ScriptedApplication app;
    TServedCards served;
    TRemoteCards cards{Settings(served.Port())};
    ScopedDriver bound{cards.Driver()};
    std::unique_ptr<TForm1> form = std::make_unique<TForm1>();
};

TEST_F(ServedWindowTest, PortWriteReachesTheServedCardAndReadsBack) {
    OpenCard2();
    Click(form->RadioGroup3->Item(1));
    EXPECT_TRUE(served.Cards().card(1).Output);

    const int writes = served.Counting().Writes(2);
    form->Nibbox1->setText("A5C3F0");
    Click(form->Button5);
    EXPECT_EQ(served.Cards().card(1).Latch, 0xA5C3F0u);
    EXPECT_EQ(served.Counting().Writes(2), writes + 1) << "one word written is one write of the card";
    EXPECT_EQ(served.Cards().card(0).Latch, 0u) << "only the addressed card changed";

    form->Nibbox1->setText("0");
    Click(form->Button4);
    EXPECT_EQ(form->Nibbox1->text(), "A5C3F0");
    EXPECT_TRUE(app.Boxes().empty());
}

TEST_F(ServedWindowTest, PortReadOfAnInputCardShowsTheServedInputs) {
    served.Cards().SetLoopback(false);
    served.Cards().SetInputs(1, 0x3C5A69);
    OpenCard2();
    EXPECT_FALSE(served.Cards().card(1).Output);
    Click(form->Button4);
    EXPECT_EQ(form->Nibbox1->text(), "3C5A69");
    EXPECT_TRUE(app.Boxes().empty());
}

}  // namespace
}  // namespace zoda::testing
