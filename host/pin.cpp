/*
 * Gives a pin a place for its value and reports its status changes through the owning module's
 * callHost.
 */
#include "host/pin.h"

#include "host/module_base.h"

void Pin::init(void* variable, ModuleBase* pinOwner, int32_t pinIndex, int32_t type) {
    owner = pinOwner;
    index = pinIndex;
    dataType = type;
    value = variable;
    status = statusStatic;
    storage.word = 0;
    if (variable != nullptr) return;

    switch (type) {
    case pinTypeEnum:
    case pinTypeByte:
    case pinTypeWord6:
    case pinTypeWord8:
        value = &storage;
        break;
    case pinTypeAudio:
        // Needs owner and index, which were set above.
        storage.word = owner->callHost(hostOpPinInitialValue, index, 0, nullptr, 0.0f);
        value = &storage;
        break;
    default:
        break;  // no storage: value stays null
    }
}

void Pin::transmitStatus(int32_t newStatus) {
    // Fetched first, because the stamp travels as a number in the pointer argument of the status
    // call.
    const int32_t timeStamp = owner->callHost(hostOpGetTimeStamp, 0, 0, nullptr, 0.0f);
    owner->callHost(hostOpPinStatus, index, newStatus,
                    reinterpret_cast<void*>(static_cast<intptr_t>(timeStamp)), 0.0f);
}
