// Fuzz target: the form-file reader either refuses a text without touching its host, or
// creates components whose written form reads back to components with the same property
// values, which write the same text again. Two classes are registered: the controller and a
// recorder that publishes a property of every kind, strings included.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controller/vantrel.h"
#include "platform/streaming.h"
#include "tests/platform/test_components.h"
#include "tests/support/fake_driver.h"
#include "tests/support/scoped_driver.h"
#include "tests/support/scripted_application.h"

extern const std::string kFuzzAlphabet =
    "object end Vantrel1: TVantrel TRecorder Flag Count Hue red green Caption Size = True False auto user "
    "German English input output USBportactive USBportconnect USBportAddr USBPortCMD USBLanguage USBprocess "
    "About 0123456789-+'' \t\n\n\n";

namespace {

using zoda::TComponent;

[[noreturn]] void Finding(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "form reader round trip: %s\n--- text ---\n%s\n------------\n", what.c_str(), text.c_str());
    std::abort();
}

zoda::TClassRegistry Classes() {
    zoda::TClassRegistry classes;
    classes.Register("TVantrel", [](TComponent* owner) { return new zoda::TVantrel(owner); },
                     zoda::TVantrel::Properties());
    classes.Register("TRecorder", [](TComponent* owner) { return new zoda::testing::TRecorder(owner); },
                     zoda::testing::TRecorder::Properties());
    return classes;
}

// Every readable property of `a` has the same value in `b`.
void CompareValues(const TComponent& a, const TComponent& b, const std::string& written) {
    if (a.ClassName() != b.ClassName() || a.Name() != b.Name()) Finding("class or name changed", written);
    for (const zoda::TPropertyInfo& info : a.PublishedProperties().Items()) {
        if (!info.Get) continue;  // placeholders hold nothing
        if (info.Get(a) != info.Get(b)) Finding("property " + info.Name + " changed", written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The self-test would wait 792 scripted sleeps per object; keep the inputs fast.
    if (text.find("USBportTest") != std::string::npos) return 0;
    zoda::testing::ScriptedApplication app;
    zoda::testing::FakeDriver driver;
    zoda::testing::ScopedDriver bound(driver.Driver());
    zoda::testing::TRecorder::Journal().clear();
    static const zoda::TClassRegistry classes = Classes();
    zoda::testing::THost host;
    auto* existing = new zoda::TVantrel(&host);
    existing->SetName("Existing");
    try {
        const auto read = zoda::ReadComponents(text, &host, classes);
        if (host.Components().size() != read.size() + 1) Finding("components lost or added", text);
        for (TComponent* component : read) {
            zoda::testing::THost copy_host;
            const std::string written = zoda::WriteComponent(*component);
            std::vector<TComponent*> copy;
            try {
                copy = zoda::ReadComponents(written, &copy_host, classes);
            } catch (const zoda::EFormReadError& e) {
                Finding("written form refused at line " + std::to_string(e.Line()) + ": " + e.Reason(), written);
            }
            if (copy.size() != 1) Finding("written form read back as " + std::to_string(copy.size()) + " objects", written);
            CompareValues(*component, *copy[0], written);
            if (zoda::WriteComponent(*copy[0]) != written) Finding("second write differs from the first", written);
        }
    } catch (const zoda::EFormReadError&) {
        if (host.Components().size() != 1) Finding("refused text changed the host", text);
    }
    return 0;
}
