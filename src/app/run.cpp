#include "app/run.h"

#include <cstdio>

namespace orvane::app {

int run(int, char**)
{
    std::puts("Orvane 0.2.1");
    return 0;
}

}
