#pragma once

#include <QPixmap>
#include <QWidget>

class QPainter;

namespace penrova::ui {

// A picture from the resources, as the window's picture controls show it.
QPixmap LoadPicture(const QString& resource);
// pixmap scaled to fit box with its proportions kept, at box's top-left corner.
void DrawPicture(QPainter& painter, const QPixmap& pixmap, QSize box);

// A picture scaled to fit its box with its proportions kept, drawn at the
// top-left corner; clickable.
class PictureBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString picture READ picture WRITE setPicture)

public:
    explicit PictureBox(QWidget* parent = nullptr);

    QString picture() const { return picture_; }
    void setPicture(const QString& resource);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString picture_;
    QPixmap pixmap_;
};

} // namespace penrova::ui

using penrova::ui::PictureBox;
