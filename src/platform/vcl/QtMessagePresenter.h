// Shows message boxes as modal Qt boxes with one OK button.
#pragma once

#include "Dialogs.h"

#include <memory>

class QMessageBox;

// The box a request shows: its caption, icon, one OK button and DisplayText as plain text (markup in
// it shows as the characters it is made of; nothing is loaded), with DisplayDetail, when there is one,
// as its informative text under it, plain text as well; parented to the active window.
std::unique_ptr<QMessageBox> CreateMessageBox(const MessageRequest& request);

class QtMessagePresenter final : public MessagePresenter {
public:
    void Present(const MessageRequest& request) override;
};
