#include "Forms.h"

#include "Dialogs.h"
#include "Dispatch.h"
#include "DisplayCheck.h"
#include "MemoAccessible.h"
#include "QtMessagePresenter.h"
#include "QtText.h"
#include "StartAhead.h"
#include "StartLimits.h"
#include "StopSignals.h"
#include "SysUtils.h"
#include "ToolkitNotes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <tuple>
#include <utility>

// The top-level window of a form: reports resizes (for the anchors) and closing.
class FormWidget final : public QWidget {
public:
    std::function<void(QSize)> Resized;
    std::function<void()> Closed;
    std::function<void()> FirstPainted; // run once, after the first paint's frame has gone

    // Makes the window on the display, as showing it would.
    void MakeNative() { create(); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        // The frame goes to the display when every widget has painted: the work waits for the loop's next
        // turn.
        if (FirstPainted)
            QTimer::singleShot(0, this, std::exchange(FirstPainted, {}));
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (Resized)
            Resized(event->size());
    }
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && Closed)
            Closed();
    }
};

namespace {

// The largest icon size a title bar or a task bar asks for.
constexpr int LARGEST_BAR_ICON = 64;

QIcon SmallSizesOf(const QIcon& icon) {
    QIcon small;
    for (const QSize& size : icon.availableSizes())
        if (size.width() <= LARGEST_BAR_ICON && size.height() <= LARGEST_BAR_ICON)
            small.addPixmap(icon.pixmap(size, 1.0));
    return small;
}

std::unique_ptr<TComponent> CreateComponent(const ControlDesign& design, QWidget* parent) {
    switch (design.Kind) {
    case ControlKind::Label:
        return std::make_unique<TLabel>(design, parent);
    case ControlKind::Edit:
        return std::make_unique<TEdit>(design, parent);
    case ControlKind::Button:
        return std::make_unique<TButton>(design, parent);
    case ControlKind::DropDownList:
    case ControlKind::DropDownCombo:
        return std::make_unique<TComboBox>(design, parent);
    case ControlKind::Memo:
        return std::make_unique<TMemo>(design, parent);
    case ControlKind::Timer:
        return std::make_unique<TTimer>(design, parent);
    }
    throw std::logic_error("unknown control kind");
}

void BindEvents(TComponent& component, const ControlDesign& design, const TForm::HandlerResolver& resolve) {
    if (auto* button = dynamic_cast<TButton*>(&component); button && !design.OnClick.empty())
        button->OnClick = resolve(design.OnClick);
    if (auto* combo = dynamic_cast<TComboBox*>(&component); combo && !design.OnChange.empty())
        combo->OnChange = resolve(design.OnChange);
    if (auto* timer = dynamic_cast<TTimer*>(&component); timer && !design.OnTimer.empty())
        timer->OnTimer = resolve(design.OnTimer);
}

// Moves the window up and left as far as needed for the whole of it, frame included, to be on the free area
// of its screen (without panels and docks), whatever the scale: the design's place was measured on a larger
// screen than many. The frame is the design's own until the window manager has framed the window.
void KeepOnAvailableScreen(QWidget& window) {
    const QScreen* screen = QGuiApplication::screenAt(window.pos());
    if (!screen)
        screen = window.screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize outer = window.isVisible() ? window.frameGeometry().size()
                                           : window.size() + QSize(DESIGN_FRAME_WIDTH, DESIGN_FRAME_HEIGHT);
    const int x =
        std::max(available.left(), std::min(window.x(), available.x() + available.width() - outer.width()));
    const int y =
        std::max(available.top(), std::min(window.y(), available.y() + available.height() - outer.height()));
    window.move(x, y);
}

} // namespace

// ---- TForm ----

TForm::TForm(const FormDesign& design, const HandlerResolver& resolveHandler)
    : TComponent(std::string(design.Name)), FormWindow(std::make_unique<FormWidget>()),
      ClientSizeInDesign(design.Width - DESIGN_FRAME_WIDTH, design.Height - DESIGN_FRAME_HEIGHT) {
    FormWindow->setObjectName(ToQString(design.Name));
    FormWindow->setWindowTitle(ToQString(design.Caption));
    ApplyDesignFont(*FormWindow, design.Font);
    FormWindow->move(design.Left, design.Top);
    FormWindow->resize(ClientSizeInDesign);
    CreateComponents(design, resolveHandler);
    ChainTabOrder();
    if (!design.OnCreate.empty())
        OnCreate = resolveHandler(design.OnCreate);
    FormWindow->Resized = [this](QSize size) { ApplyAnchors(size); };
    FormWindow->Closed = [this] {
        if (OnClosed)
            OnClosed();
    };
}

TForm::~TForm() {
    FormWindow->Resized = nullptr;
    FormWindow->Closed = nullptr;
    Components.clear(); // the controls' widgets go before the window
}

QWidget* TForm::Widget() const {
    return FormWindow.get();
}

std::string TForm::Caption() const {
    return FormWindow->windowTitle().toStdString();
}

void TForm::Show() {
    KeepOnAvailableScreen(*FormWindow);
    FormWindow->show();
    for (const auto& component : Components) {
        auto* control = dynamic_cast<TControl*>(component.get());
        if (control && control->TabOrder() == 0 && control->Widget()->isEnabled()) {
            control->Widget()->setFocus(Qt::OtherFocusReason);
            break;
        }
    }
}

void TForm::HandleNeeded() {
    FormWindow->MakeNative();
}

void TForm::AfterFirstPaint(std::function<void()> work) {
    FormWindow->FirstPainted = std::move(work);
}

void TForm::DoCreate() {
    DispatchEvent(OnCreate, this);
}

void TForm::CreateComponents(const FormDesign& design, const HandlerResolver& resolveHandler) {
    for (const ControlDesign& control : design.Controls) {
        auto component = CreateComponent(control, FormWindow.get());
        BindEvents(*component, control, resolveHandler);
        Components.push_back(std::move(component));
    }
    // A label names the control it labels, for the accessibility tools.
    for (const ControlDesign& control : design.Controls) {
        if (control.FocusControl.empty())
            continue;
        auto* label = FindComponent<TLabel>(control.Name);
        auto* target = FindComponent<TControl>(control.FocusControl);
        if (label && target)
            static_cast<QLabel*>(label->Widget())->setBuddy(target->Widget());
    }
}

void TForm::ChainTabOrder() {
    // Each stop with its tab order and its place in the design: equal tab orders keep the design's order.
    std::vector<std::tuple<int, std::size_t, TControl*>> stops;
    for (const auto& component : Components)
        if (auto* control = dynamic_cast<TControl*>(component.get());
            control && control->TabOrder() != NO_TAB_STOP)
            stops.emplace_back(control->TabOrder(), stops.size(), control);
    std::ranges::sort(stops);
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(std::get<TControl*>(stops[i - 1])->Widget(),
                             std::get<TControl*>(stops[i])->Widget());
}

void TForm::ApplyAnchors(QSize clientSize) {
    const int grownWidth = clientSize.width() - ClientSizeInDesign.width();
    const int grownHeight = clientSize.height() - ClientSizeInDesign.height();
    for (const auto& component : Components) {
        auto* control = dynamic_cast<TControl*>(component.get());
        if (!control)
            continue;
        QRect bounds = control->DesignBounds();
        const unsigned anchors = control->Anchors();
        if (anchors & akRight) {
            if (anchors & akLeft)
                bounds.setWidth(std::max(0, bounds.width() + grownWidth));
            else
                bounds.moveLeft(bounds.left() + grownWidth);
        }
        if (anchors & akBottom) {
            if (anchors & akTop)
                bounds.setHeight(std::max(0, bounds.height() + grownHeight));
            else
                bounds.moveTop(bounds.top() + grownHeight);
        }
        control->Widget()->setGeometry(bounds);
    }
}

// ---- TApplication ----

namespace {

int ApplicationArgc = 1;
char ApplicationName[] = "acprobe";
char* ApplicationArgv[] = {ApplicationName, nullptr};

QtMessagePresenter* SharedQtPresenter() {
    static QtMessagePresenter presenter;
    return &presenter;
}

} // namespace

TApplication* Application = new TApplication; // lives for the whole process, like the platform's own

TApplication::TApplication() : TComponent("Application") {}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
    RouteToolkitNotes();
    const bool ownToolkit = !QApplication::instance();
    if (ownToolkit) {
        CheckStartLimits();
        const FontsAhead fonts;
        OwnedApplication = StartToolkit(ApplicationArgc, ApplicationArgv);
        // Decoded while the main form is built; it reaches the windows before the first is shown.
        Icon = std::make_unique<IconAhead>(true);
    } else {
        // An application object made by someone else may go before the main form comes, if one ever does.
        QApplication::setWindowIcon(IconAhead(false).Take());
    }
    QGuiApplication::setDesktopFileName("acprobe");
    QApplication::setQuitOnLastWindowClosed(false); // the main form's closing ends the loop
    SetMessagePresenter(SharedQtPresenter());
    memo_accessibility::Install(); // screen readers read the memos as editable text
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
    if (Icon) {
        // The first window is made before it has its icon: the toolkit sends the icon of a window it makes to
        // the display twice, as it makes the window and again right after (some 350 KB each time), where
        // an icon given to a window that exists goes once.
        form->HandleNeeded();
        // The sizes task bars and title bars show go with the first frame; the large ones (the 128 and 256
        // pixel images are four fifths of the icon's bytes), for switchers and docks, right after it.
        const QIcon whole = Icon->Take();
        QApplication::setWindowIcon(SmallSizesOf(whole));
        form->AfterFirstPaint([whole] { QApplication::setWindowIcon(whole); });
        Icon.reset();
    }
    TForm* created = form.get();
    Forms.push_back(std::move(form));
    if (!MainForm) {
        MainForm = created;
        created->OnClosed = [] { QCoreApplication::quit(); };
    }
    created->DoCreate();
}

void TApplication::Run() {
    if (!MainForm)
        return;
    // Before the window shows: whoever sees it may stop the program at once, and a stop signal taken
    // before the loop runs ends it as soon as it does.
    EndLoopOnStopSignals();
    MainForm->Show();
    QApplication::exec();
}

void TApplication::DestroyForms() {
    Icon.reset();
    MainForm = nullptr;
    while (!Forms.empty())
        Forms.pop_back();
}

void TApplication::ShowException(const std::exception& error) {
    ShowExceptionMessage(error);
}

void TApplication::MessageBox(std::string_view text, std::string_view caption, unsigned flags,
                              std::string_view detail) {
    PresentMessage({std::string(caption), std::string(text), std::string(text),
                    (flags & MB_ICONERROR) ? MessageIcon::Error : MessageIcon::None, std::string(detail),
                    MessageDetail(detail)});
}

std::string TApplication::Title() const {
    return ApplicationTitle();
}
