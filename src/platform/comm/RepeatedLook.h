// An open made again and again on its own (a port whose device is away looks for it every half
// second), as against one an operator asked for.
#pragma once

// While one lives, CreateFileA leaves out a refusal it said on standard error less than a minute ago
// (with no port opened or closed since): a port looking for a device another program holds says so
// once a minute, not twice a second. Every other open says each of its refusals.
class RepeatedLook {
public:
    RepeatedLook();
    ~RepeatedLook();
    RepeatedLook(const RepeatedLook&) = delete;
    RepeatedLook& operator=(const RepeatedLook&) = delete;
};
