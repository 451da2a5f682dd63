// What to do about a start without a display, fitting where the program runs from: a program in a build
// folder (one with CMake's cache in it or above it) is a developer's, who has scripts/run; an installed
// one is a user's, who has a desktop session or xvfb-run.
#pragma once

#include <filesystem>
#include <string>

// The advice for the program at executable.
std::string StartAdviceFor(const std::filesystem::path& executable);

// The advice for this program.
std::string StartAdvice();
