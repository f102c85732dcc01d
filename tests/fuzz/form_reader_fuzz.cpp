// Fuzz target: the form-file reader either refuses a text without touching its host, or
// creates components whose written form reads back to components with the same property
// values, which write the same text again. Two classes are registered: the controller and a
// component that publishes a property of every kind, strings included.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller/vantrel.h"
#include "platform/properties.h"
#include "platform/streaming.h"
#include "tests/support/fake_driver.h"
#include "tests/support/scoped_driver.h"
#include "tests/support/scripted_application.h"

// Each text is read under a host that already holds one TVantrel. Each component that comes out is
// written and read back under a fresh host, then compared by value and by a second writing.
// TEveryKind's property list is handed to the registry and also reported by its instances, so
// reader, writer and CompareValues work from the same descriptions. The registry is built on the
// first input and kept, while application, driver and hosts are new each time. Finding aborts the
// process, so a normal return means the round trip held or the text was refused with the host
// intact.
extern const std::string kFuzzAlphabet =
    "object end Vantrel1: TVantrel TEveryKind Flag Count Hue red green blue Caption Size = True False auto user "
    "German English input output USBportactive USBportconnect USBportAddr USBPortCMD USBLanguage USBprocess "
    "About 0123456789-+'' \t\n\n\n";

namespace {

using zoda::TComponent;

// The root of a component tree: it has no owner itself and serves as the owner passed to the
// reader.
struct THost : TComponent {
    THost() : TComponent(nullptr) {}
    std::string ClassName() const override { return "THost"; }
};

// One published property of every kind: placeholder, Boolean, Integer (stored only when not 0),
// enumeration, string, and a read-only Integer.
class TEveryKind : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TEveryKind"; }
    const zoda::TPropertyList& PublishedProperties() const override { return Properties(); }
    static const zoda::TPropertyList& Properties() {
        // Built on first use and kept, so references to it stay valid. The condition on Count
        // casts without a check, so this list may be applied only to TEveryKind objects. Size
        // names its class explicitly because a null setter gives nothing to deduce it from.
        static const zoda::TPropertyList properties{
            zoda::PlaceholderProperty("About", "TEveryKindAbout"),
            zoda::BooleanProperty("Flag", &TEveryKind::Flag, &TEveryKind::SetFlag),
            zoda::StoredWhen(zoda::IntegerProperty("Count", &TEveryKind::Count, &TEveryKind::SetCount),
                             [](const TComponent& c) { return static_cast<const TEveryKind&>(c).Count() != 0; }),
            zoda::EnumProperty("Hue", "TColour", {"red", "green", "blue"}, &TEveryKind::Hue, &TEveryKind::SetHue),
            zoda::StringProperty("Caption", &TEveryKind::Caption, &TEveryKind::SetCaption),
            zoda::IntegerProperty<TEveryKind>("Size", &TEveryKind::Size, nullptr),
        };
        return properties;
    }

    bool Flag() const { return flag_; }
    void SetFlag(bool v) { flag_ = v; }
    std::int32_t Count() const { return count_; }
    void SetCount(std::int32_t v) { count_ = v; }
    // The names given to the Hue property stand in this same order; change both together.
    enum class Colour { red, green, blue };
    Colour Hue() const { return hue_; }
    void SetHue(Colour v) { hue_ = v; }
    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& v) { caption_ = v; }
    // Follows the caption's length in bytes, so a caption of "ab" gives 2, and a reader that drops
    // a character shows up here too.
    std::int32_t Size() const { return static_cast<std::int32_t>(caption_.size()); }

private:
    bool flag_ = false;
    std::int32_t count_ = 0;
    Colour hue_ = Colour::red;
    std::string caption_;
};

// Does not return, which lets callers use copy[0] right after checking the count.
[[noreturn]] void Finding(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "form reader round trip: %s\n--- text ---\n%s\n------------\n", what.c_str(), text.c_str());
    std::abort();
}

zoda::TClassRegistry Classes() {
    zoda::TClassRegistry classes;
    classes.Register("TVantrel", [](TComponent* owner) { return new zoda::TVantrel(owner); },
                     zoda::TVantrel::Properties());
    // The registered name equals what ClassName returns, so a written TEveryKind can be found
    // again when its text is read.
    classes.Register("TEveryKind", [](TComponent* owner) { return new TEveryKind(owner); }, TEveryKind::Properties());
    return classes;
}

// Every readable property of `a` has the same value in `b`.
void CompareValues(const TComponent& a, const TComponent& b, const std::string& written) {
    // The class comes first: the getters below are taken from a's list and applied to b, which is
    // valid only when both are the same class.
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
    static const zoda::TClassRegistry classes = Classes();
    THost host;
    // Gives the host one component before the read, so a refusal must leave exactly one and a read
    // of two objects must leave three.
    auto* existing = new zoda::TVantrel(&host);
    existing->SetName("Existing");
    try {
        const auto read = zoda::ReadComponents(text, &host, classes);
        if (host.Components().size() != read.size() + 1) Finding("components lost or added", text);
        for (TComponent* component : read) {
            // A host of its own for each copy, so the copy can carry the original's name under a
            // different owner.
            THost copy_host;
            const std::string written = zoda::WriteComponent(*component);
            std::vector<TComponent*> copy;
            // Caught here and not by the outer handler, which would take it for a refusal of the
            // input and blame the host for the components already read.
            try {
                copy = zoda::ReadComponents(written, &copy_host, classes);
            } catch (const zoda::EFormReadError& e) {
                Finding("written form refused at line " + std::to_string(e.Line()) + ": " + e.Reason(), written);
            }
            if (copy.size() != 1) Finding("written form read back as " + std::to_string(copy.size()) + " objects", written);
            CompareValues(*component, *copy[0], written);
            // Comparing whole texts also covers what the getters cannot show, such as placeholders
            // and whether a Count of 0 is left out.
            if (zoda::WriteComponent(*copy[0]) != written) Finding("second write differs from the first", written);
        }
    } catch (const zoda::EFormReadError&) {
        // Only EFormReadError counts as a refusal; an exception of another type leaves the
        // function and ends the run.
        if (host.Components().size() != 1) Finding("refused text changed the host", text);
    }
    return 0;
}
