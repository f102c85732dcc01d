/*
 * Supplies the two components the platform tests work with: a recorder that writes its setter
 * calls, notifications, loading and destruction to a static journal, and a plain host to own
 * others. The property list binds published names to the recorder's getters and setters, so
 * streaming a value in passes through the same logging setters a test calls directly.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/component.h"
#include "platform/properties.h"

namespace zoda::testing {

// A component that records the framework's calls and publishes one property of every kind.
class TRecorder : public TComponent {
public:
    using TComponent::TComponent;
    ~TRecorder() override { Log("destroyed " + Name()); }

    std::string ClassName() const override { return "TRecorder"; }
    const TPropertyList& PublishedProperties() const override { return Properties(); }
    static const TPropertyList& Properties();

    // Logs before calling the base, so the entry shows csReading as it was on entry.
    void Loaded() override {
        Log("loaded " + Name() + (ComponentState().Contains(TComponentStateFlag::csReading) ? " reading" : ""));
        TComponent::Loaded();
    }
    void Notification(TComponent* component, TOperation operation) override {
        Log(Name() + (operation == TOperation::opInsert ? " insert " : " remove ") + component->Name());
        TComponent::Notification(component, operation);
    }

    bool Flag() const { return flag_; }
    void SetFlag(bool v) { Log("Flag"); flag_ = v; }
    std::int32_t Count() const { return count_; }
    void SetCount(std::int32_t v) { Log("Count"); count_ = v; }
    enum class Colour { red, green };
    Colour Hue() const { return hue_; }
    void SetHue(Colour v) { Log("Hue"); hue_ = v; }
    std::string Caption() const { return caption_; }
    void SetCaption(const std::string& v) { Log("Caption"); caption_ = v; }

    // One list for all recorders, created on first use. It is not locked, and a test clears it
    // before the part it wants to observe.
    static std::vector<std::string>& Journal() {
        static std::vector<std::string> journal;
        return journal;
    }

private:
    static void Log(const std::string& entry) { Journal().push_back(entry); }
    bool flag_ = false;
    std::int32_t count_ = 0;
    Colour hue_ = Colour::red;
    std::string caption_;
};

// The order here is the published order that the streaming tests expect. Count is stored only when
// it is not 0. Size reads the same field as Count but has a null setter, which makes it read-only.
inline const TPropertyList& TRecorder::Properties() {
    static const TPropertyList properties{
        PlaceholderProperty("About", "TRecorderAbout"),
        BooleanProperty("Flag", &TRecorder::Flag, &TRecorder::SetFlag),
        StoredWhen(IntegerProperty("Count", &TRecorder::Count, &TRecorder::SetCount),
                   [](const TComponent& c) { return static_cast<const TRecorder&>(c).Count() != 0; }),
        EnumProperty("Hue", "TColour", {"red", "green"}, &TRecorder::Hue, &TRecorder::SetHue),
        StringProperty("Caption", &TRecorder::Caption, &TRecorder::SetCaption),
        IntegerProperty<TRecorder>("Size", &TRecorder::Count, nullptr),
    };
    return properties;
}

// A host that owns components and takes no part in streaming.
class THost : public TComponent {
public:
    THost() : TComponent(nullptr) {}
    std::string ClassName() const override { return "THost"; }
};

}  // namespace zoda::testing
