// Shows message boxes as modal Qt boxes with one OK button.
#pragma once

#include "Dialogs.h"

class QtMessagePresenter final : public MessagePresenter {
public:
    void Present(const MessageRequest& request) override;
};
