// The form and the application object on Qt Widgets.
#pragma once

#include "Classes.h"
#include "Controls.h"
#include "FormDesign.h"
#include "Published.h"

#include <QSize>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QApplication;
class QWidget;
class FormWidget;
class IconAhead;

// The difference between a window's outer size and its client area in the stored design (a
// sizeable frame with a caption, as the design was measured).
inline constexpr int DESIGN_FRAME_WIDTH = 8;
inline constexpr int DESIGN_FRAME_HEIGHT = 27;

class TForm : public TComponent {
public:
    // Gives the handler of the given name (the design names its handlers).
    using HandlerResolver = std::function<TNotifyEvent(std::string_view handlerName)>;

    TForm(const FormDesign& design, const HandlerResolver& resolveHandler);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    QWidget* Widget() const;
    std::string Caption() const;

    void Show();

    // Makes the window on the display (without showing it) if it is not made yet; showing it makes it too.
    void HandleNeeded();

    // Runs work once the window has painted its first frame, after that frame has gone to the display.
    void AfterFirstPaint(std::function<void()> work);

    template <class T> T* FindComponent(std::string_view name) const {
        for (const auto& component : Components)
            if (component->Name() == name)
                return dynamic_cast<T*>(component.get());
        return nullptr;
    }

    TNotifyEvent OnCreate;
    std::function<void()> OnClosed; // set by the application for its main form

    // Runs OnCreate through the dispatch point; the application calls it once the form is built.
    void DoCreate();

protected:
    // The control of that name and kind, for a published member (PUBLISHED_CONTROL); a design without it
    // stops the form with a message naming it.
    template <class T> T* BindControl(std::string_view name) const {
        T* control = FindComponent<T>(name);
        if (!control)
            throw std::logic_error("the form's design has no control " + std::string(name) + " of the kind " +
                                   "its published member expects");
        return control;
    }

private:
    void CreateComponents(const FormDesign& design, const HandlerResolver& resolveHandler);
    void ChainTabOrder();
    void ApplyAnchors(QSize clientSize);

    std::unique_ptr<FormWidget> FormWindow;
    QSize ClientSizeInDesign;
    std::vector<std::unique_ptr<TComponent>> Components;
};

inline constexpr unsigned MB_OK = 0x00000000;
inline constexpr unsigned MB_ICONERROR = 0x00000010;

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Creates the toolkit's application object (unless one exists), the message presenter and the icon (which
    // reaches the windows as the first form is made).
    void Initialize();

    // Builds a form, runs its OnCreate, and makes the first form the main form. The application owns it.
    template <class T> void CreateForm(T*& reference) {
        auto form = std::make_unique<T>();
        reference = form.get();
        Adopt(std::move(form));
    }

    // Shows the main form and runs the message loop until it closes or a stop signal (SIGTERM,
    // SIGINT, SIGHUP) comes.
    void Run();

    // Destroys the forms (the last step before the process ends).
    void DestroyForms();

    // The message, with a "." added when it does not end in one, in an error box under the title.
    void ShowException(const std::exception& error);

    // A box with the text under the caption, an OK button and the icon flags asks for; under the text,
    // in smaller type, the detail when there is one.
    void MessageBox(std::string_view text, std::string_view caption, unsigned flags,
                    std::string_view detail = {});

    std::string Title() const;

private:
    void Adopt(std::unique_ptr<TForm> form);

    std::unique_ptr<QApplication> OwnedApplication;
    std::unique_ptr<IconAhead> Icon; // the program's icon, decoded while the first form is built
    std::vector<std::unique_ptr<TForm>> Forms;
    TForm* MainForm = nullptr;
};

extern TApplication* Application;
