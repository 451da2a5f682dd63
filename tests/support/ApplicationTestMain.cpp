// The main of a window suite: starts the application object once for the whole suite, on the offscreen
// platform unless another is set, with a private runtime folder for the toolkit that goes with the suite.
#include "Forms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// The runtime folder the toolkit wants, made private to this run when none is set, and removed with
// whatever the toolkit left in it when the suite ends.
class PrivateRuntimeFolder {
public:
    PrivateRuntimeFolder() {
        if (std::getenv("XDG_RUNTIME_DIR"))
            return;
        std::string folder = (std::filesystem::temp_directory_path() / "acprobe-runtime-XXXXXX").string();
        if (!mkdtemp(folder.data())) // mkdtemp makes it 0700, as the toolkit asks
            return;
        Folder = folder;
        setenv("XDG_RUNTIME_DIR", Folder.c_str(), 1);
    }
    ~PrivateRuntimeFolder() {
        if (Folder.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
    PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

private:
    std::string Folder;
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    setenv("QT_QPA_PLATFORM", "offscreen", 0); // the real window, without a display
    const PrivateRuntimeFolder runtimeFolder;
    Application->Initialize();
    const int result = RUN_ALL_TESTS();
    Application->DestroyForms();
    return result;
}
