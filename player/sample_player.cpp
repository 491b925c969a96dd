// Until the player lands, the library makes a bare module with no pins.
#include <new>

#include "host/module_base.h"

ModuleBase* createModule(HostCallback callback, void* hostData) {
    return new (std::nothrow) ModuleBase(callback, hostData);
}
