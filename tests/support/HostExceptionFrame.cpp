/*
 * Links a record into the x86 exception chain by hand through fs:0, and recovers from one known
 * fault by moving the saved instruction pointer.
 */
#include "HostExceptionFrame.h"

#include <cstdint>

extern "C" void QuillTestHostFault();
// Two bytes of ud2, then the return.
asm(R"(
    .text
    .globl _QuillTestHostFault
_QuillTestHostFault:
    ud2
    ret
)");

HostExceptionFrame::HostExceptionFrame() : handler_(reinterpret_cast<void*>(&HostExceptionFrame::Handler))
{
    asm volatile("movl %%fs:0, %0" : "=r"(next_));
    // next_ must already hold the old head, or the handlers further out would be lost.
    asm volatile("movl %0, %%fs:0" : : "r"(this) : "memory");
}

HostExceptionFrame::~HostExceptionFrame()
{
    // Puts back the head saved at construction, so nested frames must go in reverse order.
    asm volatile("movl %0, %%fs:0" : : "r"(next_) : "memory");
}

void HostExceptionFrame::HostFault()
{
    QuillTestHostFault();
}

EXCEPTION_DISPOSITION __cdecl HostExceptionFrame::Handler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                                          void*)
{
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
    if (record->ExceptionCode != EXCEPTION_ILLEGAL_INSTRUCTION ||
        context->Eip != static_cast<DWORD>(reinterpret_cast<uintptr_t>(&QuillTestHostFault))) {
        return ExceptionContinueSearch;
    }
    // The establisher is the registration record's address, which is also the object's, because
    // next_ is its first member.
    ++static_cast<HostExceptionFrame*>(establisher)->seen_;
    // Skips the two-byte ud2, so execution resumes at the ret and HostFault returns normally.
    context->Eip += 2;
    return ExceptionContinueExecution;
}
