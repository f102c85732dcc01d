#pragma once

#include <string>

#include "platform/application.h"

namespace zoda::python {

class TPyController;

// The controller operation this thread is inside (the innermost one), so that a message box
// reaches the script's handler of the controller that reports it.
struct TReportContext {
    TPyController* controller = nullptr;
};
TReportContext& CurrentReport();

// The components' host inside a Python interpreter. Boxes go to the reporting controller's
// message handler (Python's logging by default) and return OK; event processing lets a pending
// Ctrl+C (or any signal handler's exception) unwind out of the controller as a Python
// exception; sleeping releases the GIL so other Python threads run meanwhile.
class TPythonApplication final : public TApplication {
public:
    void ProcessMessages() override;
    using TApplication::MessageBox;
    int MessageBox(const std::string& text, const std::string& caption, int flags, int code) override;
    void ShowMessage(const std::string& text) override;
    void Sleep(unsigned milliseconds) override;
};

// An exception a signal handler raised while the thread waited for something that must run to
// its end (a call into the card library): kept for this thread and raised at the next
// ProcessMessages or at the end of the script's operation. Need the GIL.
void KeepPendingInterrupt();  // takes the error that is set, replacing one kept before
void DropPendingInterrupt();
void RaisePendingInterrupt();  // throws py::error_already_set when one is kept

// Makes the Python host the components' application for the rest of the process.
void InstallPythonApplication();

// Writes a controller message to the logger "zoda_ttl24": codes 5 to 7 (test messages) at
// INFO, every other code at WARNING, the text's line breaks as new lines.
void LogMessage(int code, const std::string& caption, const std::string& text);

}  // namespace zoda::python
