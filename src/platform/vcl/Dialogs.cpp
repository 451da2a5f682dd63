#include "Dialogs.h"

#include "SysUtils.h"

#include <cctype>
#include <filesystem>
#include <iostream>
#include <optional>

namespace {

class StandardErrorPresenter final : public MessagePresenter {
public:
    void Present(const MessageRequest& request) override {
        std::cerr << request.Caption << ": " << request.DisplayText << '\n';
    }
};

StandardErrorPresenter fallbackPresenter;
MessagePresenter* currentPresenter = &fallbackPresenter;
std::optional<std::string> titleOverride;

std::string ExecutablePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string{} : path.string();
}

} // namespace

MessagePresenter* SetMessagePresenter(MessagePresenter* presenter) {
    MessagePresenter* previous = currentPresenter;
    currentPresenter = presenter ? presenter : &fallbackPresenter;
    return previous == &fallbackPresenter ? nullptr : previous;
}

void PresentMessage(const MessageRequest& request) {
    currentPresenter->Present(request);
}

void ShowMessage(std::string_view text) {
    PresentMessage({ApplicationTitle(), std::string(text), std::string(text), MessageIcon::None});
}

void ShowExceptionMessage(const std::exception& error) {
    const auto* exception = dynamic_cast<const Exception*>(&error);
    std::string text = exception ? exception->Message() : error.what();
    std::string shown = exception ? exception->DisplayMessage() : text;
    if (text.empty() || text.back() != '.') {
        text += '.';
        shown += '.';
    }
    PresentMessage({ApplicationTitle(), std::move(text), std::move(shown), MessageIcon::Error});
}

std::string TitleFromExecutablePath(std::string_view path) {
    std::string title = std::filesystem::path(path).stem().string();
    for (std::size_t i = 1; i < title.size(); ++i)
        title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
    return title;
}

std::string ApplicationTitle() {
    if (!titleOverride)
        titleOverride = TitleFromExecutablePath(ExecutablePath());
    return *titleOverride;
}

void SetApplicationTitle(std::string title) {
    titleOverride = std::move(title);
}
