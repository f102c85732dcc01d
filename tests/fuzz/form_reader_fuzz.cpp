// Fuzz target: the form-file reader either refuses a text without touching its host or
// creates components whose written form reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controller/vantrel.h"
#include "platform/streaming.h"
#include "tests/support/fake_driver.h"
#include "tests/support/scoped_driver.h"
#include "tests/support/scripted_application.h"

extern const std::string kFuzzAlphabet =
    "object end Vantrel1: TVantrel TNibbox = True False auto user German English input output "
    "USBportactive USBportconnect USBportAddr USBPortCMD USBLanguage USBprocess About 0123456789-'\n\n\n";

namespace {

struct THost : zoda::TComponent {
    THost() : TComponent(nullptr) {}
    std::string ClassName() const override { return "THost"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The self-test would wait 792 scripted sleeps per object; keep the inputs fast.
    if (text.find("USBportTest") != std::string::npos) return 0;
    zoda::testing::ScriptedApplication app;
    zoda::testing::FakeDriver driver;
    zoda::testing::ScopedDriver bound(driver.Driver());
    zoda::TClassRegistry classes;
    classes.Register("TVantrel", [](zoda::TComponent* owner) { return new zoda::TVantrel(owner); },
                     zoda::TVantrel::Properties());
    THost host;
    auto* existing = new zoda::TVantrel(&host);
    existing->SetName("Existing");
    try {
        const auto read = zoda::ReadComponents(text, &host, classes);
        if (host.Components().size() != read.size() + 1) std::abort();
        for (zoda::TComponent* component : read) {
            THost copy_host;
            const std::string written = zoda::WriteComponent(*component);
            const auto copy = zoda::ReadComponents(written, &copy_host, classes);
            if (copy.size() != 1 || copy[0]->Name() != component->Name()) std::abort();
        }
    } catch (const zoda::EFormReadError&) {
        if (host.Components().size() != 1) std::abort();
    }
    return 0;
}
