// A form class and its stored design meet by name: published controls are bound to the controls the design
// creates, and the handlers the design names are the form's published handlers. A mismatch stops the form
// with a message naming what is missing.
#include "Controls.h"
#include "Forms.h"
#include "RecordingPresenter.h"

#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

namespace {

using enum ControlKind;

// The form each test here builds. Its handlers only count, so a test sees whether a click or a
// creation reached them; its controls carry the names Button1 and Edit1 that a design has to
// supply.
class TProbeForm : public TForm {
public:
    PUBLISHED_CONTROL(TButton, Button1);
    PUBLISHED_CONTROL(TEdit, Edit1);
    PUBLISHED_HANDLER(TProbeForm, Button1Click);
    PUBLISHED_HANDLER(TProbeForm, FormCreate);

    // The base constructor runs before this class's own members are initialized, counters
    // included, so a handler must not be run from there. The tests call DoCreate once the form is
    // built.
    explicit TProbeForm(const FormDesign& design) : TForm(design, PublishedHandlers(this)) {}

    int Clicks = 0;
    int Creations = 0;
};

void TProbeForm::Button1Click(TObject* /*Sender*/) {
    ++Clicks;
}

void TProbeForm::FormCreate(TObject* /*Sender*/) {
    ++Creations;
}

constexpr ControlDesign BUTTON{.Name = "Button1",
                               .Kind = Button,
                               .Width = 80,
                               .Height = 25,
                               .Text = "Go",
                               .TabOrder = 0,
                               .OnClick = "Button1Click"};
constexpr ControlDesign EDIT{
    .Name = "Edit1", .Kind = Edit, .Top = 30, .Width = 80, .Height = 24, .TabOrder = 1};

// The design holds only views: the array behind controls and the characters behind onCreate must
// stay alive while the design is used. The tests keep both in locals or cases that outlive the
// form.
FormDesign DesignOf(std::span<const ControlDesign> controls, std::string_view onCreate = "FormCreate") {
    return {.Name = "ProbeForm",
            .Width = 200,
            .Height = 120,
            .Caption = "probe",
            .OnCreate = onCreate,
            .Controls = controls};
}

TEST(PublishedMembers, BindTheDesignsControlsAndHandlersByName) {
    RecordingPresenter messages;
    const std::array controls{BUTTON, EDIT};
    TProbeForm form(DesignOf(controls));
    EXPECT_EQ(form.Button1->Name(), "Button1");
    EXPECT_EQ(form.Edit1->Name(), "Edit1");
    form.DoCreate();
    // Exactly one: had the constructor already run the creation handler, DoCreate would make it
    // two.
    EXPECT_EQ(form.Creations, 1);
    form.Show();
    // The click goes to a real widget, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    QTest::mouseClick(form.Button1->Widget(), Qt::LeftButton);
    EXPECT_EQ(form.Clicks, 1);
    EXPECT_TRUE(messages.Shown.empty());
}

// A whole design per case, held by value, so that one altered control does not leak into the next
// case.
struct MismatchCase {
    const char* Name;
    std::array<ControlDesign, 2> Controls;
    std::string_view OnCreate;
    std::string Message;
};

TEST(PublishedMembers, AMismatchStopsTheFormNamingWhatIsMissing) {
    // Each altered copy departs from a design that binds, so that its case has one mismatch to
    // report.
    ControlDesign unknownHandler = BUTTON;
    unknownHandler.OnClick = "Button1DoubleClick";
    ControlDesign renamedEdit = EDIT;
    renamedEdit.Name = "Edit7";
    ControlDesign editAsButton = BUTTON;
    editAsButton.Name = "Edit1";
    // With no handler named, only the kind is at issue: a control called Edit1 exists, but it is a
    // Button where the member is a TEdit.
    editAsButton.OnClick = {};
    const std::vector<MismatchCase> cases{
        {"a control's handler the form does not publish",
         {unknownHandler, EDIT},
         "FormCreate",
         "the form's design names the handler Button1DoubleClick, which the form does not publish"},
        {"a creation handler the form does not publish",
         {BUTTON, EDIT},
         "FormShow",
         "the form's design names the handler FormShow, which the form does not publish"},
        {"a published control the design lacks",
         {BUTTON, renamedEdit},
         "FormCreate",
         "the form's design has no control Edit1 of the kind its published member expects"},
        {"a published control of another kind",
         {BUTTON, editAsButton},
         "FormCreate",
         "the form's design has no control Edit1 of the kind its published member expects"},
    };
    // The mismatch has to surface in the constructor. Reaching ADD_FAILURE means it was accepted;
    // an exception that is not a logic_error escapes the catch and fails the test too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            TProbeForm form(DesignOf(c.Controls, c.OnCreate));
            ADD_FAILURE() << "the form was built";
        } catch (const std::logic_error& error) {
            EXPECT_EQ(std::string(error.what()), c.Message);
        }
    }
}

} // namespace
