// The component model the window is written against: components with names, and notify events.
#pragma once

#include <functional>
#include <string>

class TObject {
public:
    virtual ~TObject() = default;
};

// A handler with the platform's event signature: the control that raised the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
public:
    explicit TComponent(std::string name) : ComponentName(std::move(name)) {}
    const std::string& Name() const { return ComponentName; }

private:
    std::string ComponentName;
};
