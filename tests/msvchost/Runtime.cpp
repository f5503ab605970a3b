// What the compiler expects from a C runtime, for a program that links none.
#include <stddef.h>
#include <stdint.h>

#include "Win32Api.h"

// Marks a program that uses floating point; the compiler refers to it.
extern "C" int _fltused = 0;

// String instructions rather than loops: the optimiser would turn a plain
// loop back into a call of the very function it sits in.
extern "C" void* __cdecl memset(void* destination, int value, size_t count)
{
    void* d = destination;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

extern "C" void* __cdecl memcpy(void* destination, const void* source, size_t count)
{
    void* d = destination;
    asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

// Reached only through a table of an abstract class, which the host never makes.
extern "C" int __cdecl _purecall()
{
    ExitProcess(3);
}

void* operator new(size_t size)
{
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void operator delete(void* block) noexcept
{
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

void operator delete(void* block, size_t) noexcept
{
    operator delete(block);
}
