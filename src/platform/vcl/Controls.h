// The standard controls on Qt widgets. Each wraps one widget placed at the design's pixel position and
// runs its events through the dispatch point.
#pragma once

#include "Classes.h"
#include "FormDesign.h"

#include <QPointer>
#include <QRect>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QLabel;
class FieldEdit;
class QPushButton;
class QTimer;
class QWidget;
class MemoView;

class TControl : public TComponent {
public:
    TControl(const ControlDesign& design, QWidget* widget);
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    QWidget* Widget() const;
    QRect DesignBounds() const { return BoundsInDesign; }
    unsigned Anchors() const { return AnchoredSides; }
    int TabOrder() const { return TabPosition; }

    bool Enabled() const;
    void SetEnabled(bool enabled);

private:
    QPointer<QWidget> ControlWidget;
    QRect BoundsInDesign;
    unsigned AnchoredSides;
    int TabPosition;
};

class TLabel : public TControl {
public:
    TLabel(const ControlDesign& design, QWidget* parent);

private:
    QLabel* Label;
};

class TEdit : public TControl {
public:
    TEdit(const ControlDesign& design, QWidget* parent);
    std::string Text() const;
    void SetText(std::string_view text);

private:
    FieldEdit* Edit;
};

class TButton : public TControl {
public:
    TButton(const ControlDesign& design, QWidget* parent);
    void Click(); // as the operator's click

    TNotifyEvent OnClick;

private:
    QPushButton* Button;
};

// A drop-down list (only its entries) or a combo box whose text the operator may also type. OnChange
// fires for a selection the operator makes, never for one set from code.
class TComboBox : public TControl {
public:
    TComboBox(const ControlDesign& design, QWidget* parent);

    std::vector<std::string> Items() const;
    // The chosen entry, or -1 when none is (an editable box whose text matches no entry).
    int ItemIndex() const;
    void SetItemIndex(int index);
    std::string Text() const;
    bool Editable() const;

    TNotifyEvent OnChange;

private:
    QComboBox* Combo;
    FieldEdit* Field = nullptr; // the typed text of an editable box
    int LastIndex = -1;
};

class TMemoLines {
public:
    explicit TMemoLines(MemoView& view) : Memo(view) {}
    void Add(std::string_view line); // a line break at the end of the text, then the line
    void Clear();
    int Count() const;

private:
    MemoView& Memo;
};

// The multi-line edit. Its text is a list of lines; Text joins them with CR LF.
class TMemo : public TControl {
public:
    TMemo(const ControlDesign& design, QWidget* parent);

    TMemoLines& Lines() { return LineList; }
    std::string Text() const;
    // Appends at the end of the whole text, in time proportional to the piece.
    void AppendText(std::string_view piece);
    MemoView& View() const { return *MemoWidget; }

private:
    MemoView* MemoWidget;
    TMemoLines LineList;
};

class TTimer : public TComponent {
public:
    TTimer(const ControlDesign& design, QObject* parent);
    ~TTimer() override;
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    int Interval() const;
    bool Enabled() const;

    TNotifyEvent OnTimer;

private:
    QPointer<QTimer> Timer;
};

// Applies a design font: the name with its fallbacks, the pixel height.
void ApplyDesignFont(QWidget& widget, const TFontDesign& design);
