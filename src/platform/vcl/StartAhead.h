// Work of the start done on threads of their own while the window's thread goes on: the font configuration
// read (its files parsed, its caches mapped) while the toolkit connects to the display, which the toolkit
// would do at the window's first text; the program's icon decoded while the window is built, which the
// application object would do before. Where no thread can be had, each is done where it is needed.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

#include <thread>
#include <vector>

// Reads the font configuration ahead; the destructor waits for it. Needs no toolkit.
class FontsAhead {
public:
    FontsAhead();
    ~FontsAhead();
    FontsAhead(const FontsAhead&) = delete;
    FontsAhead& operator=(const FontsAhead&) = delete;

private:
    std::thread Reader;
};

// Decodes the program's icon ahead, built into it as the resource MAINICON (one image, or a folder of the
// same image in several sizes): its stored images are read on the window's thread, decoded on a thread of
// their own. Started once the toolkit's application object exists (its image readers need it).
class IconAhead {
public:
    // onThread false: decoded where it is taken.
    explicit IconAhead(bool onThread);
    ~IconAhead();
    IconAhead(const IconAhead&) = delete;
    IconAhead& operator=(const IconAhead&) = delete;

    // The icon (null when the program has none), on the window's thread.
    QIcon Take();

private:
    std::vector<QByteArray> Stored; // read before the thread starts
    std::thread Reader;
    std::vector<QImage> Images;
    bool Read = false;
};
