// The main of a window suite: starts the application object once for the whole suite, on the offscreen
// platform unless another is set, with a private runtime folder for the toolkit.
#include "Forms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    setenv("QT_QPA_PLATFORM", "offscreen", 0); // the real window, without a display
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string folder = (std::filesystem::temp_directory_path() / "acprobe-runtime-XXXXXX").string();
        if (mkdtemp(folder.data()))
            setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    Application->Initialize();
    const int result = RUN_ALL_TESTS();
    Application->DestroyForms();
    return result;
}
