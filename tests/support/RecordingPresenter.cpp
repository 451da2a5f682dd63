/*
 * Keeps the presenter that SetMessagePresenter returns and hands it back on destruction, so nested
 * recorders must end in reverse order.
 */
#include "RecordingPresenter.h"

RecordingPresenter::RecordingPresenter() : Previous(SetMessagePresenter(this)) {}

RecordingPresenter::~RecordingPresenter() {
    SetMessagePresenter(Previous);
}

void RecordingPresenter::Present(const MessageRequest& request) {
    Shown.push_back(request);
}
