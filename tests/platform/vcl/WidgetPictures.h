// Pictures of widgets for the rendering tests, in one pixel format so that two compare pixel for pixel: a
// part of a window as the window's paints left it on screen, and a widget painted whole, afresh.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>

// What part (a widget inside window) shows on screen now.
inline QImage PartOnScreen(QWidget& window, QWidget& part) {
    const QRect where(part.mapTo(&window, QPoint(0, 0)), part.size());
    return QGuiApplication::primaryScreen()
        ->grabWindow(window.winId(), where.x(), where.y(), where.width(), where.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The widget painted whole, afresh.
inline QImage PaintedAfresh(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
