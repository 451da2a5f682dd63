// The published members of a form class, each named once where it is declared:
// - PUBLISHED_CONTROL(Type, Name): a control member bound, when the form is built, to the control of the
//   same name that the form's stored design creates; a design without it stops the form with a message
//   naming it.
// - PUBLISHED_HANDLER(Form, Name): an event handler `void Name(TObject* Sender)` that the design can name;
//   PublishedHandlers(form) finds it by that name, and a design naming a handler the form does not
//   publish stops the form with a message naming it.
//
//   class TForm1 : public TForm {
//   public:
//       PUBLISHED_CONTROL(TButton, Button1);
//       PUBLISHED_HANDLER(TForm1, Button1Click);
//       TForm1() : TForm(FORM1_DESIGN, PublishedHandlers(this)) {}
//   };
#pragma once

#include "Classes.h"

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

template <class Form> using PublishedHandler = void (Form::*)(TObject* Sender);

// The handlers a form class publishes, by name.
template <class Form> std::map<std::string_view, PublishedHandler<Form>>& PublishedHandlerTable() {
    static std::map<std::string_view, PublishedHandler<Form>> table;
    return table;
}

// Enters a handler in its class's table (at program start, from the class's declaration).
template <class Form> bool PublishHandler(std::string_view name, PublishedHandler<Form> handler) {
    PublishedHandlerTable<Form>().emplace(name, handler);
    return true;
}

// Resolves the handler names of a design to form's published handlers.
template <class Form> auto PublishedHandlers(Form* form) {
    return [form](std::string_view name) -> TNotifyEvent {
        const auto& table = PublishedHandlerTable<Form>();
        const auto found = table.find(name);
        if (found == table.end())
            throw std::logic_error("the form's design names the handler " + std::string(name) +
                                   ", which the form does not publish");
        const PublishedHandler<Form> handler = found->second;
        return [form, handler](TObject* sender) { (form->*handler)(sender); };
    };
}

#define PUBLISHED_CONTROL(Type, Name) Type* Name = BindControl<Type>(#Name)

// The static member only exists to enter the handler in the table when the program starts.
#define PUBLISHED_HANDLER(Form, Name)                                                                        \
    void Name(TObject* Sender);                                                                              \
    inline static const bool Name##IsPublished = PublishHandler<Form>(#Name, &Form::Name)
