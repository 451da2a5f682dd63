#include "RecordingPresenter.h"

RecordingPresenter::RecordingPresenter() : previous_(SetMessagePresenter(this)) {}

RecordingPresenter::~RecordingPresenter() {
    SetMessagePresenter(previous_);
}

void RecordingPresenter::Present(const MessageRequest& request) {
    Shown.push_back(request);
}
