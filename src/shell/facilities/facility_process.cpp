// "plugin:process|restart": ends the loop; the program starts itself again once the loop is over.
#include "shell/facilities/facility.h"

namespace orvane::shell {

void process_facility(Shell& shell, FacilityCall& call)
{
    if (call.command != "restart")
        return answer_unknown(call);
    call.responder.resolve(nullptr);
    shell.request_restart();
}

}  // namespace orvane::shell
