// The main of a window suite: starts the application object once for the whole suite, on the offscreen
// platform unless another is set, with a private runtime folder for the toolkit that goes with the suite.
#include "Forms.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    setenv("QT_QPA_PLATFORM", "offscreen", 0); // the real window, without a display
    std::optional<TempFolder> runtimeFolder;   // removed, with what the toolkit left in it, when main ends
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        runtimeFolder.emplace(); // mkdtemp makes it 0700, as the toolkit asks
        setenv("XDG_RUNTIME_DIR", runtimeFolder->Path().c_str(), 1);
    }
    Application->Initialize();
    const int result = RUN_ALL_TESTS();
    Application->DestroyForms();
    return result;
}
