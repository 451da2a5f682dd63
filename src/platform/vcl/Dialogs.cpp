#include "Dialogs.h"

#include "OutsideText.h"
#include "StandardErrorNotes.h"
#include "SysUtils.h"

#include <cctype>
#include <filesystem>
#include <optional>

namespace {

class StandardErrorPresenter final : public MessagePresenter {
public:
    void Present(const MessageRequest& request) override {
        WriteStandardErrorNote(request.DisplayText, request.Caption);
    }
};

StandardErrorPresenter FallbackPresenter;
MessagePresenter* CurrentPresenter = &FallbackPresenter;
std::optional<std::string> TitleOverride;

std::string ExecutablePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string{} : path.string();
}

} // namespace

MessagePresenter* SetMessagePresenter(MessagePresenter* presenter) {
    MessagePresenter* previous = CurrentPresenter;
    CurrentPresenter = presenter ? presenter : &FallbackPresenter;
    // The fallback is reported as nullptr, so passing the result back in later restores exactly
    // what was there.
    return previous == &FallbackPresenter ? nullptr : previous;
}

void PresentMessage(const MessageRequest& request) {
    CurrentPresenter->Present(request);
}

std::string MessageDetail(std::string_view detail) {
    return detail.empty() ? std::string() : DisplayOutsideText(detail, MESSAGE_DETAIL_SHOWN_CHARACTERS);
}

void ShowMessage(std::string_view text, std::string_view detail) {
    PresentMessage({ApplicationTitle(), std::string(text), std::string(text), MessageIcon::None,
                    std::string(detail), MessageDetail(detail)});
}

void ShowExceptionMessage(const std::exception& error) {
    const auto* exception = dynamic_cast<const Exception*>(&error);
    std::string text = exception ? exception->Message() : error.what();
    std::string shown = exception ? exception->DisplayMessage() : text;
    // The exact text alone decides, and both strings get the full stop, so they stay in step; an
    // empty message becomes ".".
    if (text.empty() || text.back() != '.') {
        text += '.';
        shown += '.';
    }
    PresentMessage({ApplicationTitle(), std::move(text), std::move(shown), MessageIcon::Error, {}, {}});
}

std::string TitleFromExecutablePath(std::string_view path) {
    std::string title = std::filesystem::path(path).stem().string();
    // Starts at 1 to keep the first character's case: "/opt/MYTool.bin" gives "Mytool".
    for (std::size_t i = 1; i < title.size(); ++i)
        title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
    return title;
}

std::string ApplicationTitle() {
    // An empty title also counts as set, so a failed path lookup is not retried.
    if (!TitleOverride)
        TitleOverride = TitleFromExecutablePath(ExecutablePath());
    return *TitleOverride;
}

void SetApplicationTitle(std::string title) {
    TitleOverride = std::move(title);
}
