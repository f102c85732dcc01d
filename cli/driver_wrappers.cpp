/*
 * Tells the console application when a driver call starts and ends, alternating two text buffers
 * so the previous description survives the next Begin.
 */
#include "cli/driver_wrappers.h"

#include "controller/driver_call_text.h"
#include "platform/console/console_application.h"

namespace zoda::cli {

void TBlockingCallNote::Begin(const TDriverCall& call) {
    char* text = texts_[next_];
    next_ ^= 1;
    DescribeDriverCall(call, text, sizeof texts_[0]);
    TConsoleApplication::BeginBlockingCall(text);
}

TBlockingCallNote::TEnd::~TEnd() { TConsoleApplication::EndBlockingCall(); }

}  // namespace zoda::cli
