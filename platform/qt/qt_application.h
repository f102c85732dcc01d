#pragma once

#include <QString>

#include "platform/application.h"

namespace zoda {

// Box texts break lines with LF CR (or CR LF); Qt would show the CR as a second break.
QString BoxText(const std::string& text);

// The application facade on a running QApplication: events are Qt's, boxes are modal
// QMessageBoxes wide enough to show their caption whole.
class TQtApplication final : public TApplication {
public:
    void ProcessMessages() override;
    int MessageBox(const std::string& text, const std::string& caption, int flags) override;
    void ShowMessage(const std::string& text) override;
    void SetTitle(const std::string& title) override;
};

}  // namespace zoda
