// The library's two exports: the host's first contact with the module.
#include <new>

#include "host/module_base.h"
#include "host/module_identity.h"

QX_EXPORT int32_t QX_CDECL getModuleProperties(int32_t index, ModuleProperties* props) {
    if (props == nullptr) return 0;
    props->flags = moduleFlags;
    if (index != 0) return 0;
    props->id = moduleId;
    props->name = moduleName;
    props->about = moduleAbout;
    return 1;
}

QX_EXPORT ModuleRecord* QX_CDECL makeModule(int32_t index, int32_t kind, HostCallback callback,
                                            void* hostData) {
    if (index != 0 || kind != 1) return nullptr;
    ModuleWorkScope work(nullptr);  // before the module exists
    ModuleBase* module = createModule(callback, hostData);
    return module != nullptr ? module->moduleRecord() : nullptr;
}
