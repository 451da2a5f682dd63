// bench_program pairs: the build under test against a reference build, side by side, with the floor beside
// them. Each program runs as its own process on its own Xvfb, fed the same bytes through a pseudo-terminal;
// the runs of one case are interleaved (under test, reference, floor; again; ...), so a change of the
// machine's load touches all three alike, and each pair gives one ratio.
#pragma once

// arguments: what follows "pairs" on the command line. Returns the process's exit status.
int RunPairs(int argc, char** argv);
