// A serial line reached through a stable path, as an adapter is through /dev/serial/by-id/...: a
// symbolic link to a pseudo-terminal whose controller end the test holds. The adapter can be pulled
// (the controller end closes and the line hangs up) and plugged in again (a new line appears at the
// same path).
#pragma once

#include "PtyPeer.h"
#include "TempFolder.h"

#include <cstdio>
#include <memory>
#include <string>

class LineBehindLink {
public:
    LineBehindLink() : Line(std::make_unique<PtyPeer>()) { PointAt(Line->Path()); }

    // The stable path.
    std::string Path() const { return Folder / "line"; }

    PtyPeer& Peer() const { return *Line; }

    // The adapter is pulled: the line hangs up and the path leads nowhere.
    void Pull() {
        Line->Hangup();
        std::remove(Path().c_str());
    }

    // The adapter comes back: a new line at the same path. The old one stays open in the fixture, so
    // its number is not reused meanwhile.
    PtyPeer& PlugIn() {
        Old.push_back(std::move(Line));
        Line = std::make_unique<PtyPeer>();
        PointAt(Line->Path());
        return *Line;
    }

private:
    // Replaces the link in one step (a new link renamed over the old), so the path never leads to
    // nothing while being changed.
    void PointAt(const std::string& target) const {
        const std::string fresh = Folder / "line.new";
        EXPECT_EQ(symlink(target.c_str(), fresh.c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(std::rename(fresh.c_str(), Path().c_str()), 0) << std::strerror(errno);
    }

    TempFolder Folder;
    std::unique_ptr<PtyPeer> Line;
    std::vector<std::unique_ptr<PtyPeer>> Old;
};
