// The stack pointer's change across one call made by compiled code. The
// stack is put back as it was right after the call, so a callee that pops
// a wrong number of words is reported instead of derailing the host.
#pragma once

#include <stdint.h>

// call: a lambda making exactly one call; it must be inlined here, so that
// the two reads sit right around the compiler's own call sequence.
template <class Call>
__attribute__((always_inline)) inline int32_t StackChange(Call&& call)
{
    uint32_t before;
    uint32_t after;
    asm volatile("movl %%esp, %0" : "=r"(before) : : "memory");
    call();
    asm volatile("movl %%esp, %0\n\tmovl %1, %%esp" : "=&r"(after) : "r"(before) : "memory");
    return static_cast<int32_t>(after - before);
}
