#pragma once

#include <QString>
#include <ostream>
#include <string>

#include "platform/application.h"

class QCoreApplication;

namespace zoda {

// Box texts break lines with LF CR (or CR LF); Qt would show the CR as a second break.
QString BoxText(const std::string& text);

// The least width of a box whose caption is `caption`, so that a window manager shows the
// caption whole: the caption in the title bar's (bold) font plus room for the frame's icon
// and buttons. Needs a QApplication.
int BoxMinimumWidth(const QString& caption);

// The application facade on a running QApplication: events are Qt's, boxes are modal
// QMessageBoxes at least BoxMinimumWidth wide.
class TQtApplication final : public TApplication {
public:
    void ProcessMessages() override;
    using TApplication::MessageBox;
    int MessageBox(const std::string& text, const std::string& caption, int flags, int code) override;
    void ShowMessage(const std::string& text) override;
    void SetTitle(const std::string& title) override;
};

// To call before the QApplication exists: Qt's plain Unix event dispatcher instead of its GLib
// one, unless QT_NO_GLIB is set already (set empty, it keeps GLib's). Both handle the same
// events; the plain one does about a tenth of the work per processEvents call, which a loop
// that processes events once per millisecond (the self-test's wait) pays 792 times.
void PreferPlainEventDispatcher();

// To call before the QApplication exists. Returns false, after saying on `errors` that
// `program` needs a display, when Qt's platform needs one and none is set. For a display that
// is set but cannot be opened, Qt's own abort while making the QApplication is turned into
// the same message and exit status 1.
bool CheckDisplay(const std::string& program, std::ostream& errors);

// Lets Enter and keypad Enter press the focused push button, as Space does. Other widgets
// keep their Enter (the hex box normalizes on it). The filter lives as long as `application`;
// installing it again changes nothing.
void PressButtonsOnEnter(QCoreApplication& application);

}  // namespace zoda
