// What the program says about itself: --help and --version.
#pragma once

namespace app {

// Answers "--help" / "-h" (the usage) and "--version" / "-V" as the only argument, on standard
// output; true when it did. Any other argument is a configuration file's path ("./--help"
// names a file of that name).
bool answerInfoOption(int argc, char** argv);

}  // namespace app
