// A message presenter that records every box and returns at once, installed for its lifetime.
#pragma once

#include "Dialogs.h"

#include <vector>

class RecordingPresenter final : public MessagePresenter {
public:
    RecordingPresenter();
    ~RecordingPresenter() override;
    RecordingPresenter(const RecordingPresenter&) = delete;
    RecordingPresenter& operator=(const RecordingPresenter&) = delete;

    void Present(const MessageRequest& request) override;

    std::vector<MessageRequest> Shown;

private:
    MessagePresenter* Previous;
};
