// The traffic log's text over the window's memo: a new line is an empty string added to the memo's
// line list, a piece goes to the end of the whole text, clearing clears the line list.
#pragma once

#include "Controls.h"
#include "LogText.h"

class MemoLogText final : public LogText {
public:
    explicit MemoLogText(TMemo& memo) : Memo(memo) {}

    void AddEmptyLine() override;
    void AppendText(std::string_view piece) override;
    void ClearLines() override;

private:
    TMemo& Memo;
};
