// Message boxes. Every box goes through one replaceable presenter: the window layer installs one that
// shows a modal box; tests install one that records the box and returns at once.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

enum class MessageIcon { None, Error };

struct MessageRequest {
    std::string Caption;
    std::string Text;        // the message exactly
    std::string DisplayText; // what the box shows: Text with its outside parts made safe to show
    MessageIcon Icon = MessageIcon::None;
    // The box's smaller second text under Text (why, as standard error says it), or empty; and what the
    // box shows of it: the whole made safe as outside text (MessageDetail).
    std::string Detail;
    std::string DisplayDetail;
};

// The most characters of a detail a box shows; a longer one loses its middle.
inline constexpr std::size_t MESSAGE_DETAIL_SHOWN_CHARACTERS = 300;

// detail as a box shows it under its text: through DisplayOutsideText, up to MESSAGE_DETAIL_SHOWN_CHARACTERS.
std::string MessageDetail(std::string_view detail);

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    // Shows the box with one OK button and returns when it is dismissed. The box shows DisplayText, and
    // under it DisplayDetail when there is one, as plain text: nothing in them is read as markup.
    virtual void Present(const MessageRequest& request) = 0;
};

// Installs presenter (nullptr restores the fallback, which writes to standard error) and returns the
// one it replaces.
MessagePresenter* SetMessagePresenter(MessagePresenter* presenter);

void PresentMessage(const MessageRequest& request);

// A box with the text, no icon and an OK button, captioned with the application's title; under the
// text, in smaller type, the detail when there is one.
void ShowMessage(std::string_view text, std::string_view detail = {});

// The application's error display: the exception's message, with a "." added when it does not end in one,
// in an error box under the application's title. Text from outside that the message carries is shown
// through DisplayOutsideText.
void ShowExceptionMessage(const std::exception& error);

// The application's title: by default the executable's file name without folder and extension,
// lower-cased after its first character.
std::string ApplicationTitle();
void SetApplicationTitle(std::string title);
std::string TitleFromExecutablePath(std::string_view path);
