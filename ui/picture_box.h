#pragma once

#include <QPixmap>
#include <QWidget>

namespace penrova::ui {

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
