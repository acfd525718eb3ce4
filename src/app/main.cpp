// The program's entry: hands the arguments to `run`, which builds and runs the shell.
#include "app/run.h"

int main(int argc, char** argv)
{
    return orvane::app::run(argc, argv);
}
