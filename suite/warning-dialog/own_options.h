#pragma once

#include <optional>
#include <ostream>

// warning_dialog's own options, answered before Qt starts, so that they need
// no display.
namespace OwnOptions {

// --help, -h or --version as the first argument: the answer on out, naming
// the program as it was called, and the exit status. None otherwise: any
// other argument is a launcher's and means nothing here.
std::optional<int> answer(int argc, char *argv[], std::ostream &out);

}
