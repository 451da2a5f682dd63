// Painting the memo: the part of the view to paint filled, and the rows that meet it drawn from their
// layouts, with the selection and the caret. A row that other segments continue is drawn by each for its
// own characters; a long line keeps the layouts of what shows only.
#pragma once

#include "LineStore.h"
#include "MemoEditor.h"
#include "MemoLayout.h"
#include "MemoShownRows.h"

#include <QRect>
#include <QSize>

class QPainter;
class QPaintDevice;
class QWidget;

// What a paint of the memo reads.
struct MemoPaintInput {
    MemoLayout& Layout; // lays out what shows and drops what no longer does
    const MemoShownRows& Shown;
    const MemoEditor& Editor;
    const LineStore& Lines;
    const QWidget& View;  // its palette, font, style and focus
    QPaintDevice* Device; // what is painted on
    QSize ViewSize;
    qreal Scrolled = 0; // across, in pixels
    bool CaretShown = false;
};

void PaintMemoRows(QPainter& painter, const QRect& clip, const MemoPaintInput& in);
