#include "cli/driver_wrappers.h"

#include <cstdio>

#include "platform/console/console_application.h"

namespace zoda::cli {

void TBlockingCallNote::Describe(const TDriverCall& call, char* text, std::size_t size) {
    using TKind = TDriverCall::TKind;
    const char* name = DriverCallName(call.Kind);
    switch (call.Kind) {
        case TKind::OpenCard:
            std::snprintf(text, size, "the driver call %s(%d, %d)", name, call.CardType, call.CardNo);
            return;
        case TKind::CloseCard:
        case TKind::HandleLost:
            std::snprintf(text, size, "the driver call %s(%d)", name, call.Handle);
            return;
        case TKind::Special:
            std::snprintf(text, size, "the driver call %s(%d, %d, %d, %d)", name, call.Handle, call.Job,
                          call.Parameter1, call.Parameter2);
            return;
        case TKind::ReadDI32:
            std::snprintf(text, size, "the driver call %s(%d, %d, %d)", name, call.Handle, call.Channel, call.Mode);
            return;
        case TKind::WriteDO32:
            std::snprintf(text, size, "the driver call %s(%d, %d, 0x%08X, %d)", name, call.Handle, call.Channel,
                          call.Value, call.Mode);
            return;
    }
    std::snprintf(text, size, "the driver call %s", name);
}

void TBlockingCallNote::Begin(const TDriverCall& call) {
    char* text = texts_[next_];
    next_ ^= 1;
    Describe(call, text, sizeof texts_[0]);
    TConsoleApplication::BeginBlockingCall(text);
}

TBlockingCallNote::TEnd::~TEnd() { TConsoleApplication::EndBlockingCall(); }

}  // namespace zoda::cli
