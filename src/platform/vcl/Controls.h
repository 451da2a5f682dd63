// The standard controls on Qt widgets. Each wraps one widget placed at the design's pixel position and
// runs its events through the dispatch point.
#pragma once

#include "Classes.h"
#include "FormDesign.h"
#include "LogText.h"

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class MemoView;

class TControl : public TComponent {
public:
    TControl(const ControlDesign& design, QWidget* widget);
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    QWidget* Widget() const { return widget_; }
    QRect DesignBounds() const { return designBounds_; }
    unsigned Anchors() const { return anchors_; }
    int TabOrder() const { return tabOrder_; }

    bool Enabled() const;
    void SetEnabled(bool enabled);

private:
    QPointer<QWidget> widget_;
    QRect designBounds_;
    unsigned anchors_;
    int tabOrder_;
};

class TLabel : public TControl {
public:
    TLabel(const ControlDesign& design, QWidget* parent);

private:
    QLabel* label_;
};

class TEdit : public TControl {
public:
    TEdit(const ControlDesign& design, QWidget* parent);
    std::string Text() const;
    void SetText(std::string_view text);

private:
    QLineEdit* edit_;
};

class TButton : public TControl {
public:
    TButton(const ControlDesign& design, QWidget* parent);
    void Click(); // as the operator's click

    TNotifyEvent OnClick;

private:
    QPushButton* button_;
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
    QComboBox* combo_;
    int lastIndex_ = -1;
};

class TMemoLines {
public:
    explicit TMemoLines(MemoView& view) : view_(view) {}
    void Add(std::string_view line); // a line break at the end of the text, then the line
    void Clear();
    int Count() const;

private:
    MemoView& view_;
};

// The multi-line edit. Its text is a list of lines; Text joins them with CR LF.
class TMemo : public TControl, public LogText {
public:
    TMemo(const ControlDesign& design, QWidget* parent);

    TMemoLines& Lines() { return lines_; }
    std::string Text() const;
    MemoView& View() const { return *view_; }

    void AddEmptyLine() override;
    void AppendText(std::string_view piece) override;
    void ClearLines() override;

private:
    MemoView* view_;
    TMemoLines lines_;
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
    QPointer<QTimer> timer_;
};

// Applies a design font: the name with its fallbacks, the pixel height.
void ApplyDesignFont(QWidget& widget, const TFontSpec& design);
