#include "MemoScrollBar.h"

#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>

#include <utility>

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
    if (Current() != Painted)
        update();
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
    QScrollBar::paintEvent(e);
}

MemoScrollBar::Look MemoScrollBar::Current() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return Look{style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() > minimum(), value() < maximum()};
}
