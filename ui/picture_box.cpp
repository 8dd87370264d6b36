#include "ui/picture_box.h"

#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>

namespace penrova::ui {

// Our pictures are PNG. Named as such, they load without Qt first loading
// every image-format plugin to sniff the data, which costs start-up time;
// anything else still loads the general way.
QPixmap LoadPicture(const QString& resource)
{
    QImageReader png(resource, "png");
    png.setAutoDetectImageFormat(false);
    const QImage image = png.read();
    return image.isNull() ? QPixmap(resource) : QPixmap::fromImage(image);
}

void DrawPicture(QPainter& painter, const QPixmap& pixmap, QSize box)
{
    if (pixmap.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(QPoint(0, 0), pixmap.size().scaled(box, Qt::KeepAspectRatio)), pixmap);
}

PictureBox::PictureBox(QWidget* parent)
    : QWidget(parent)
{
}

void PictureBox::setPicture(const QString& resource)
{
    picture_ = resource;
    pixmap_ = LoadPicture(resource);
    update();
}

void PictureBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawPicture(painter, pixmap_, size());
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace penrova::ui
