/*
 * Puts a fault, or a guarded call that is still waiting, into one line of text. Describe tests for
 * damage first, then for an ending call, then for a stuck call, and words everything else as an
 * exception; the first match decides. It looks nothing up and relies on the module fields already
 * in the fault, which NameModule can fill. DescribeWait has only a watch to go by, so it looks up
 * the module itself.
 */
#include "containment/guard/FaultText.h"

#include <cstdio>

#include "containment/guard/CodeAddress.h"
#include "containment/guard/CutText.h"
#include "containment/guard/PluginGuard.h"

namespace {

constexpr DWORD kStackOverflow = 0xC00000FD;
constexpr DWORD kGuardPageViolation = 0x80000001;

}  // namespace

const char* FaultText::ExceptionName(DWORD code) noexcept
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "float division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION: return "invalid float operation";
    case EXCEPTION_FLT_OVERFLOW: return "float overflow";
    case EXCEPTION_FLT_UNDERFLOW: return "float underflow";
    case EXCEPTION_FLT_INEXACT_RESULT: return "inexact float result";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "denormal float operand";
    case EXCEPTION_FLT_STACK_CHECK: return "float stack check";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "datatype misalignment";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case EXCEPTION_SINGLE_STEP: return "single step";
    case kStackOverflow: return "stack overflow";
    case kGuardPageViolation: return "guard page violation";
    case 0xC0000409: return "stack buffer overrun";
    case 0xE06D7363: return "C++ exception";
    // Describe then writes plain "exception"; the code in hex at the end of its text still tells
    // which one it was.
    default: return nullptr;
    }
}

bool FaultText::NameModule(PluginFault& fault, uintptr_t address) noexcept
{
    // On failure moduleFile is left empty, which the texts take as "no module known", and
    // moduleOffset keeps its old value.
    return CodeAddress::Name(address, fault.moduleFile, sizeof fault.moduleFile, fault.moduleOffset);
}

void FaultText::Describe(const PluginFault& f, char* text, size_t capacity) noexcept
{
    if (text == nullptr || capacity == 0) return;
    text[0] = '\0';
    if (f.damage != 0) {
        // "the exception chain, EBP and EBX"
        const char* const parts[] = {"the exception chain", "EBP", "ESP", "EBX", "ESI", "EDI", "the stack bounds"};
        constexpr size_t kParts = sizeof parts / sizeof parts[0];
        const char* named[kParts] = {};
        // The names are collected before any is written, because " and " goes before the last one
        // and the count must be known for that.
        size_t count = 0;
        for (size_t i = 0; i < kParts; ++i) {
            // Bit i stands for parts[i], so the array's order must follow the kDamage bits: 0x0B
            // has bits 0, 1 and 3 and gives "the exception chain, EBP and EBX".
            if ((f.damage & (1u << i)) != 0) named[count++] = parts[i];
        }
        // All seven parts joined come to 65 characters, so the list fits uncut.
        char list[96] = "";
        CutText line(list, sizeof list);
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) line.Add(i + 1 == count ? " and " : ", ");
            line.Add(named[i]);
        }
        std::snprintf(text, capacity, "returned with %s changed during %s (repaired)", list, f.call);
        return;
    }
    if (f.code == kEndingCallCode && f.endingCall != nullptr) {
        // "called exit(3) during Activate"
        char value[32] = "";
        // The form decides how the same 32 bits read: 0xFFFFFFFF is "(-1)" when signed and
        // "(4294967295)" when unsigned. An unknown form leaves the value out, parentheses
        // included.
        if (f.endingForm == kEndingSigned) {
            std::snprintf(value, sizeof value, "(%ld)", static_cast<long>(static_cast<int32_t>(f.endingValue)));
        } else if (f.endingForm == kEndingUnsigned) {
            std::snprintf(value, sizeof value, "(%lu)", static_cast<unsigned long>(f.endingValue));
        } else if (f.endingForm == kEndingNoValue) {
            std::snprintf(value, sizeof value, "()");
        }
        std::snprintf(text, capacity, "called %s%s during %s", f.endingCall, value, f.call);
        return;
    }
    if (f.code == kStuckCallCode) {
        char where[96] = "";
        if (f.moduleFile[0] != '\0') {
            std::snprintf(where, sizeof where, ", at %s+0x%lX", f.moduleFile, static_cast<unsigned long>(f.moduleOffset));
        }
        // The seconds are the fixed limit, not a time measured for this call.
        std::snprintf(text, capacity, "stuck for %lu s in %s%s", static_cast<unsigned long>(kStuckCallMillis / 1000), f.call,
                      where);
        return;
    }
    const char* name = ExceptionName(f.code);
    char access[48] = "";
    if (f.hasAccess) {
        // Any kind other than 0 and 8 is worded as writing.
        const char* kind = f.accessKind == 0 ? "reading" : f.accessKind == 8 ? "executing" : "writing";
        std::snprintf(access, sizeof access, " %s 0x%08lX", kind, static_cast<unsigned long>(f.accessAddress));
    }
    char where[96];
    // A callback's name goes before any module. For a throw the module stands without an offset,
    // because moduleOffset then belongs to the throw's description and not to the code that raised
    // it.
    if (f.callback != nullptr) {
        std::snprintf(where, sizeof where, " in %s, on a pointer the plug-in passed,", f.callback);
    } else if (f.thrownBy) {
        std::snprintf(where, sizeof where, " thrown by %s", f.moduleFile);
    } else if (f.moduleFile[0] != '\0') {
        std::snprintf(where, sizeof where, " in %s+0x%lX", f.moduleFile, static_cast<unsigned long>(f.moduleOffset));
    } else {
        std::snprintf(where, sizeof where, " at 0x%08lX", static_cast<unsigned long>(f.address));
    }
    std::snprintf(text, capacity, "%s%s%s during %s (%08lX)", name != nullptr ? name : "exception", access, where,
                  f.call, static_cast<unsigned long>(f.code));
    return;
}

bool FaultText::DescribeWait(const PluginGuardWatch& watch, bool faulted, char* text, size_t capacity) noexcept
{
    if (text == nullptr || capacity == 0) return false;
    text[0] = '\0';
    // Read once, so that both tests below use the same value: only an odd sequence that
    // waitingSequence also holds is described as a wait.
    const LONG sequence = watch.sequence;
    if ((sequence & 1) == 0 || watch.waitingSequence != sequence || faulted) return false;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 is
    // 0x200, or 512 ms.
    const DWORD waited = GetTickCount() - watch.seenSince;
    // A scratch fault, used only for the module fields NameModule fills.
    PluginFault where;
    char at[96] = "";
    if (NameModule(where, watch.waitingAt)) {
        std::snprintf(at, sizeof at, ", at %s+0x%lX", where.moduleFile, static_cast<unsigned long>(where.moduleOffset));
    }
    // Tenths are cut, not rounded: 3190 ms gives 3 and 190 / 100 = 1, so "3.1 s".
    std::snprintf(text, capacity, "waiting for %lu.%lu s in %s%s", static_cast<unsigned long>(waited / 1000),
                  static_cast<unsigned long>(waited % 1000 / 100), watch.call, at);
    return true;
}
