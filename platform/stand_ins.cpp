#include "platform/stand_ins.h"

#include <mutex>

namespace {

// Every stand-in reached by name, in registration order.
void (*const kStandIns[])() = {
    RegisterGraphicsStandIns,
    RegisterDirectInputStandIn,
    RegisterDirectSoundStandIn,
    RegisterDirectShowStandIn,
};

} // namespace

void RegisterStandIns() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (auto registerStandIn : kStandIns)
            registerStandIn();
    });
}
