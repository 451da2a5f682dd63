// A program that takes the lock files LCK..3 and LCK..pts_3 in the folder it is given and ends without
// letting them go, as a program does that ends while an open it gave up has not yet undone itself. Exit
// status 0 when it took them.
#include "UucpLock.h"

#include <filesystem>
#include <iterator>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    static auto* kept = new UucpLock; // never released: the process's end has to remove its files
    const bool taken = kept->Acquire(argv[1], {"3", "pts_3"}).Ok();
    const auto entries = std::distance(std::filesystem::directory_iterator(argv[1]), {});
    return taken && entries == 2 ? 0 : 1;
}
