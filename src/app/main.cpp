// The program's entry: sets up the process before any thread starts, then hands the arguments to
// `run`, which builds and runs the shell.
#include "app/run.h"

int main(int argc, char** argv)
{
    orvane::app::prepare_process();
    return orvane::app::run(argc, argv);
}
