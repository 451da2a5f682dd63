#include "MemoScrollBar.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// How far from its end a handle's end looks otherwise than its middle (its rounded corners), and its
// outline may reach past its rectangle along the bar.
constexpr int HANDLE_END = 4;

// The toolkit's raster painter splits a fill or an outline of 96 spans or more (a fill's rows, a line's
// pixels: the two long edges of a handle's outline count twice the band) into pieces for its thread pool
// and waits for them. A bar's first paint starts the pool's threads that way, and every paint of a whole
// bar wakes them, which costs several times the paint itself. Bands of 40 rows stay on the window's thread.
constexpr int PAINT_BAND = 40;

} // namespace

void MemoScrollBar::Follow(int maximum, int pageStep, int singleStep, int value) {
    if (minimum() == 0 && maximum == QScrollBar::maximum() && pageStep == QScrollBar::pageStep() &&
        singleStep == QScrollBar::singleStep() && value == QScrollBar::value())
        return; // most appends add to the last row and leave the bars as they are
    // One look for all four changes: the range alone would show a value that is not the bar's. The view
    // sets itself; the scroll area would lay its children out again at every change of range, which
    // paints both bars, so it hears of a change only when a bar shown as needed comes or goes.
    const bool needed = QScrollBar::maximum() > QScrollBar::minimum();
    const bool wasFollowing = std::exchange(Following, true);
    {
        const QSignalBlocker quiet(this);
        setRange(0, maximum);
        setPageStep(pageStep);
        setSingleStep(singleStep);
        setValue(value);
    }
    Following = wasFollowing;
    if ((maximum > 0) != needed)
        emit rangeChanged(0, maximum);
    Repaint(Current());
}

void MemoScrollBar::Repaint(const Look& now) {
    if (now == Painted)
        return;
    // Where only the handle moved or changed its length, the groove around it looks as it did and the
    // handle looks alike all along its length but for its ends: what lies between the old and the new
    // place of each end is painted, not the whole bar (a paint of many rows costs the toolkit's worker
    // threads as well).
    if (now.Back != Painted.Back || now.Forward != Painted.Forward || Painted.Handle.isEmpty() ||
        now.Handle.isEmpty()) {
        update(); // the arrows, or a handle that comes or goes
        return;
    }
    const bool vertical = orientation() == Qt::Vertical;
    const auto span = [vertical](const QRect& handle) {
        return vertical ? std::pair(handle.top(), handle.bottom()) : std::pair(handle.left(), handle.right());
    };
    const auto [oldStart, oldEnd] = span(Painted.Handle);
    const auto [newStart, newEnd] = span(now.Handle);
    const auto between = [this, vertical](int a, int b) {
        const int from = std::min(a, b) - HANDLE_END;
        const int length = std::abs(a - b) + 1 + 2 * HANDLE_END;
        return vertical ? QRect(0, from, width(), length) : QRect(from, 0, length, height());
    };
    update(QRegion(between(oldStart, newStart)) + between(oldEnd, newEnd));
}

void MemoScrollBar::sliderChange(SliderChange change) {
    const bool steps =
        change == SliderRangeChange || change == SliderValueChange || change == SliderStepsChange;
    if (steps && (Following || Current() == Painted))
        return;
    QScrollBar::sliderChange(change);
}

void MemoScrollBar::paintEvent(QPaintEvent* e) {
    Painted = Current();
    PaintInBands(e);
}

void MemoScrollBar::PaintInBands(QPaintEvent* e) {
    // Each band is painted under a system clip of its own: the style sets clips of its own while it paints a
    // bar, which replace a painter's clip but stay within the system clip, as they do within the region the
    // window paints.
    QPaintEngine* engine = nullptr;
    QRegion painting;
    QTransform toDevice;
    {
        const QPainter probe(this);
        engine = probe.paintEngine();
        if (engine)
            painting = engine->systemClip();
        toDevice = probe.deviceTransform();
    }
    const bool vertical = orientation() == Qt::Vertical;
    const int length = vertical ? height() : width();
    // A scaled device would round the bands' edges onto each other.
    if (!engine || toDevice.type() > QTransform::TxTranslate || length <= PAINT_BAND) {
        QScrollBar::paintEvent(e);
        return;
    }
    for (int from = 0; from < length; from += PAINT_BAND) {
        const QRect across =
            vertical ? QRect(0, from, width(), PAINT_BAND) : QRect(from, 0, PAINT_BAND, height());
        const QRegion band = e->region() & across;
        if (band.isEmpty())
            continue;
        const QRegion onDevice = toDevice.map(band);
        engine->setSystemClip(painting.isEmpty() ? onDevice : painting & onDevice);
        QPaintEvent part(band);
        QScrollBar::paintEvent(&part);
    }
    engine->setSystemClip(painting);
}

MemoScrollBar::Look MemoScrollBar::Current() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return Look{style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() > minimum(), value() < maximum()};
}
