// A LogText held in memory, with the memo's rules: lines joined by CR LF in Text().
#pragma once

#include "LogText.h"

#include <string>

class MemoryLogText final : public LogText {
public:
    void AddEmptyLine() override;
    void AppendText(std::string_view piece) override;
    void ClearLines() override;

    const std::string& Text() const { return Contents; }

private:
    std::string Contents;
};
