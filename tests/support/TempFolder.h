// A private folder for a test that goes with everything in it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <system_error>

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "acprobe-test.XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so pattern must be a writable buffer; afterwards
        // it holds the real folder name.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Folder = pattern;
    }
    // A copy would remove the folder while the first object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        // The error_code form reports a failed removal without throwing out of the destructor.
        std::filesystem::remove_all(Folder, ignored);
    }

    const std::filesystem::path& Path() const { return Folder; }
    std::string operator/(const std::string& name) const { return (Folder / name).string(); }

private:
    std::filesystem::path Folder;
};
