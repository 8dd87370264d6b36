#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace penrova::ui {

// A flag that switches the language: a picture drawn as PictureBox draws it,
// and a button to the keyboard (a tab stop that Space or Enter presses, never
// taking the focus from a mouse click) and to assistive technology (the
// button role with its press action).
class FlagButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString picture READ picture WRITE setPicture)

public:
    explicit FlagButton(QWidget* parent = nullptr);

    QString picture() const { return picture_; }
    void setPicture(const QString& resource);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString picture_;
    QPixmap pixmap_;
};

} // namespace penrova::ui

using penrova::ui::FlagButton;
