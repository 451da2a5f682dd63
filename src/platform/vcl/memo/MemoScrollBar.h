// The memo's scroll bars. A bar paints again only when its look changes, and then only where it did: a
// log that grows by a line moves the range of its bar but seldom the handle by a pixel, and painting a
// bar costs more than painting the characters that came in. A bar is painted in bands across its length,
// each on the window's thread (see PaintInBands).
#pragma once

#include <QRect>
#include <QScrollBar>

class MemoScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // Sets the bar as the text has it.
    void Follow(int maximum, int pageStep, int singleStep, int value);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // Where the handle is, and whether the bar can go either way (its arrows show it).
    struct Look {
        QRect Handle;
        bool Back = false;
        bool Forward = false;
        friend bool operator==(const Look&, const Look&) = default;
    };
    Look Current() const;
    // Marks to paint what differs between the look painted last and the bar's look now.
    void Repaint(const Look& now);
    // Paints what the event asks for one band at a time, or at once where bands cannot be had.
    void PaintInBands(QPaintEvent* e);

    Look Painted;
    bool Following = false;
};
