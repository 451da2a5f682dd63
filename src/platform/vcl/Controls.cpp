#include "Controls.h"

#include "Dispatch.h"
#include "MemoView.h"
#include "QtText.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>

#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <limits>

namespace {

std::string ToStdString(const QString& text) {
    return text.toStdString();
}

QStringList FontFamilies(std::string_view name) {
    if (name == "宋体")
        return {"宋体",
                "SimSun",
                "NSimSun",
                "Noto Serif CJK SC",
                "Noto Sans CJK SC",
                "WenQuanYi Micro Hei",
                "WenQuanYi Zen Hei",
                "AR PL UMing CN"};
    if (name == "MS Sans Serif")
        return {"MS Sans Serif", QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(),
                "WenQuanYi Micro Hei", "Noto Sans CJK SC"};
    return {ToQString(name)};
}

// Entries of a fixed height in the drop-down list.
class FixedHeightItemDelegate final : public QStyledItemDelegate {
public:
    FixedHeightItemDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }

private:
    int height_;
};

// The one-line edit. Entering it selects its whole text, so what the operator types replaces it: on every
// entry from another control or as the window's first focus, but not when the window merely becomes active
// again (the edit never left) nor on a click, which places the caret where it lands.
class EditWidget final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        if (!StayedActiveControl && event->reason() != Qt::MouseFocusReason)
            selectAll();
        StayedActiveControl = false;
    }
    void focusOutEvent(QFocusEvent* event) override {
        // Losing the focus to another window or to a pop-up leaves the edit its window's active control.
        StayedActiveControl =
            event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
        QLineEdit::focusOutEvent(event);
    }

private:
    bool StayedActiveControl = false;
};

} // namespace

void ApplyDesignFont(QWidget& widget, const TFontSpec& design) {
    QFont font = widget.font();
    font.setFamilies(FontFamilies(design.Name));
    if (design.Height < 0)
        font.setPixelSize(-design.Height);
    else if (design.Height > 0)
        font.setPointSize(design.Height);
    widget.setFont(font);
}

// ---- TControl ----

TControl::TControl(const ControlDesign& design, QWidget* widget)
    : TComponent(std::string(design.Name)), widget_(widget),
      designBounds_(design.Left, design.Top, design.Width, design.Height), anchors_(design.Anchors),
      tabOrder_(design.TabOrder) {
    widget->setObjectName(ToQString(design.Name));
    widget->setGeometry(designBounds_);
    if (design.Font)
        ApplyDesignFont(*widget, *design.Font);
    widget->setEnabled(design.Enabled);
    if (design.TabOrder == NO_TAB_STOP)
        widget->setFocusPolicy(Qt::NoFocus);
}

TControl::~TControl() {
    delete widget_.data();
}

bool TControl::Enabled() const {
    return widget_->isEnabled();
}

void TControl::SetEnabled(bool enabled) {
    widget_->setEnabled(enabled);
}

// ---- TLabel ----

TLabel::TLabel(const ControlDesign& design, QWidget* parent)
    : TControl(design, new QLabel(ToQString(design.Text), parent)), label_(static_cast<QLabel*>(Widget())) {
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// ---- TEdit ----

TEdit::TEdit(const ControlDesign& design, QWidget* parent)
    : TControl(design, new EditWidget(ToQString(design.Text), parent)),
      edit_(static_cast<QLineEdit*>(Widget())) {
    edit_->setMaxLength(
        std::numeric_limits<int>::max()); // the platform's edit takes any text; Qt's stops at 32767
}

std::string TEdit::Text() const {
    return ToStdString(edit_->text());
}

void TEdit::SetText(std::string_view text) {
    edit_->setText(ToQString(text));
}

// ---- TButton ----

TButton::TButton(const ControlDesign& design, QWidget* parent)
    : TControl(design, new QPushButton(ToQString(design.Text), parent)),
      button_(static_cast<QPushButton*>(Widget())) {
    button_->setAutoDefault(false);
    QObject::connect(button_, &QPushButton::clicked, [this] { DispatchEvent(OnClick, this); });
}

void TButton::Click() {
    button_->click();
}

// ---- TComboBox ----

TComboBox::TComboBox(const ControlDesign& design, QWidget* parent)
    : TControl(design, new QComboBox(parent)), combo_(static_cast<QComboBox*>(Widget())) {
    for (std::string_view item : design.Items)
        combo_->addItem(ToQString(item));
    if (design.ItemHeight > 0)
        combo_->setItemDelegate(new FixedHeightItemDelegate(design.ItemHeight, combo_));
    if (design.Kind == ControlKind::DropDownCombo) {
        combo_->setEditable(true);
        combo_->setInsertPolicy(QComboBox::NoInsert);
        combo_->setCurrentIndex(-1);
        combo_->setEditText(ToQString(design.Text));
    } else {
        combo_->setCurrentIndex(-1);
    }
    // activated() comes only from the operator (mouse, keyboard, wheel), never from setCurrentIndex.
    QObject::connect(combo_, &QComboBox::activated, [this](int index) {
        if (index == lastIndex_)
            return;
        lastIndex_ = index;
        DispatchEvent(OnChange, this);
    });
}

std::vector<std::string> TComboBox::Items() const {
    std::vector<std::string> items;
    for (int i = 0; i < combo_->count(); ++i)
        items.push_back(ToStdString(combo_->itemText(i)));
    return items;
}

int TComboBox::ItemIndex() const {
    if (!combo_->isEditable())
        return combo_->currentIndex();
    const QString text = combo_->currentText();
    if (combo_->currentIndex() >= 0 && combo_->itemText(combo_->currentIndex()) == text)
        return combo_->currentIndex();
    return combo_->findText(text, Qt::MatchFixedString); // as the platform, ignoring case
}

void TComboBox::SetItemIndex(int index) {
    const QSignalBlocker blocker(combo_);
    combo_->setCurrentIndex(index);
    lastIndex_ = combo_->currentIndex();
}

std::string TComboBox::Text() const {
    return ToStdString(combo_->currentText());
}

bool TComboBox::Editable() const {
    return combo_->isEditable();
}

// ---- TMemo ----

void TMemoLines::Add(std::string_view line) {
    view_.AddEmptyLine();
    if (!line.empty())
        view_.AppendText(line);
}

void TMemoLines::Clear() {
    view_.ClearLines();
}

int TMemoLines::Count() const {
    return view_.LineCount();
}

TMemo::TMemo(const ControlDesign& design, QWidget* parent)
    : TControl(design, new MemoView(parent)), view_(static_cast<MemoView*>(Widget())), lines_(*view_) {
    view_->SetWordWrap(design.WordWrap);
    const bool horizontal =
        design.ScrollBars == TScrollStyle::Horizontal || design.ScrollBars == TScrollStyle::Both;
    const bool vertical =
        design.ScrollBars == TScrollStyle::Vertical || design.ScrollBars == TScrollStyle::Both;
    view_->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (!design.Text.empty())
        view_->AppendText(design.Text);
}

std::string TMemo::Text() const {
    return view_->Text();
}

void TMemo::AddEmptyLine() {
    view_->AddEmptyLine();
}

void TMemo::AppendText(std::string_view piece) {
    view_->AppendText(piece);
}

void TMemo::ClearLines() {
    view_->ClearLines();
}

// ---- TTimer ----

TTimer::TTimer(const ControlDesign& design, QObject* parent)
    : TComponent(std::string(design.Name)), timer_(new QTimer(parent)) {
    timer_->setObjectName(ToQString(design.Name));
    timer_->setInterval(design.Interval);
    QObject::connect(timer_, &QTimer::timeout, [this] { DispatchEvent(OnTimer, this); });
    if (design.Enabled)
        timer_->start();
}

TTimer::~TTimer() {
    delete timer_.data();
}

int TTimer::Interval() const {
    return timer_->interval();
}

bool TTimer::Enabled() const {
    return timer_->isActive();
}
