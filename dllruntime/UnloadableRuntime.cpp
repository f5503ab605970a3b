// The runtime's unwinder keeps a registry of the DLL's unwind tables behind a
// lock whose semaphore it makes on first use and never closes: registering
// the tables at load would make it, and so keep one handle per load. The
// runtime takes that lock only while it believes threads exist (_CRT_MT), so
// the start-up code's registration and the exit code's deregistration run
// with that belief held back. Nothing else can touch this DLL's registry
// then: the loader lock is held and no code of the DLL runs on another
// thread. The lock is made only if the DLL ever throws a C++ exception.
#include "UnloadableRuntime.h"

extern "C" {

extern int _CRT_MT;

struct object;
void __real___register_frame_info(const void* begin, struct object* ob);
void* __real___deregister_frame_info(const void* begin);

void __wrap___register_frame_info(const void* begin, struct object* ob)
{
    const int threads = _CRT_MT;
    _CRT_MT = 0;
    __real___register_frame_info(begin, ob);
    _CRT_MT = threads;
}

void* __wrap___deregister_frame_info(const void* begin)
{
    const int threads = _CRT_MT;
    _CRT_MT = 0;
    void* ob = __real___deregister_frame_info(begin);
    _CRT_MT = threads;
    return ob;
}

}  // extern "C"

// The C++ runtime exports it for leak checkers; no header declares it.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace UnloadableRuntime {

void Detaching(void* reserved) noexcept
{
    // The emergency exception arena the runtime allocated at load.
    if (reserved == nullptr) __gnu_cxx::__freeres();
}

}  // namespace UnloadableRuntime
