#include "StartAhead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>

#include <dlfcn.h>

#include <system_error>

namespace {

// The font configuration library's own start, found in the process (the toolkit links it), so that the
// program needs no build dependency of its own for one call.
void ReadFontConfiguration() {
    using Init = int (*)();
    if (const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit")))
        init();
}

// The icon's images as they are stored, read on the window's thread (the toolkit's resources are not to be
// read from two threads at once).
std::vector<QByteArray> IconFiles() {
    const QFileInfo mainIcon(QStringLiteral(":/MAINICON"));
    QFileInfoList files;
    if (mainIcon.isDir())
        files = QDir(mainIcon.filePath()).entryInfoList(QDir::Files);
    else if (mainIcon.exists())
        files = {mainIcon};
    std::vector<QByteArray> stored;
    for (const QFileInfo& file : files) {
        QFile image(file.filePath());
        if (image.open(QIODevice::ReadOnly))
            stored.push_back(image.readAll());
    }
    return stored;
}

// The images are PNG and read as PNG: a reader left to find out what they are loads every image plugin of
// the toolkit to ask it first.
std::vector<QImage> Decoded(const std::vector<QByteArray>& stored) {
    std::vector<QImage> images;
    for (const QByteArray& data : stored) {
        QImage image = QImage::fromData(data, "PNG");
        if (!image.isNull())
            images.push_back(std::move(image));
    }
    return images;
}

template <class Work> std::thread Started(Work work) {
    try {
        return std::thread(std::move(work));
    } catch (const std::system_error&) {
        return {};
    }
}

} // namespace

FontsAhead::FontsAhead() : Reader(Started(ReadFontConfiguration)) {}

FontsAhead::~FontsAhead() {
    if (Reader.joinable())
        Reader.join();
}

IconAhead::IconAhead(bool onThread) : Stored(IconFiles()) {
    if (onThread)
        Reader = Started([this] {
            Images = Decoded(Stored);
            Read = true;
        });
}

IconAhead::~IconAhead() {
    if (Reader.joinable())
        Reader.join();
}

QIcon IconAhead::Take() {
    if (Reader.joinable())
        Reader.join();
    if (!Read) {
        Images = Decoded(Stored);
        Read = true;
    }
    QIcon icon;
    for (QImage& image : Images)
        icon.addPixmap(QPixmap::fromImage(std::move(image)));
    Images.clear();
    return icon;
}
