#pragma once

#include <QColor>
#include <QWidget>

namespace zoda {

// A raised panel in one solid colour with its caption centred, as the status panel shows.
class TPanel : public QWidget {
    Q_OBJECT

public:
    TPanel(const QString& caption, QWidget* parent);

    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    const QColor& Color() const { return color_; }
    void SetColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QColor color_;
};

}  // namespace zoda
