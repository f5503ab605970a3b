#include "containment/guard/HostThreadState.h"

#include <objbase.h>

#include <clocale>
#include <cstring>
#include <cwchar>

#include "containment/guard/PluginGuard.h"

namespace {

// Enough to undo what a plug-in that counts wrong did to the thread's count.
constexpr int kMaxApartmentSteps = 4;

}  // namespace

int32_t HostThreadState::Apartment() noexcept
{
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    const HRESULT hr = CoGetApartmentType(&type, &qualifier);
    if (qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA) return kImplicitMta;
    return SUCCEEDED(hr) ? static_cast<int32_t>(type) : kNoApartment;
}

const char* HostThreadState::ApartmentName(int32_t apartment) noexcept
{
    switch (apartment) {
    case APTTYPE_STA: return "STA";
    case APTTYPE_MTA: return "MTA";
    case APTTYPE_NA: return "neutral";
    case APTTYPE_MAINSTA: return "main STA";
    case kImplicitMta: return "implicit MTA";
    default: return "none";
    }
}

namespace {

// The C runtime's whole locale into text, or empty when it does not fit.
void ReadLocale(char* text, size_t capacity) noexcept
{
    const char* const now = std::setlocale(LC_ALL, nullptr);
    text[0] = '\0';
    if (now != nullptr && std::strlen(now) < capacity) std::strcpy(text, now);
}

}  // namespace

void HostThreadState::Read(Reading& reading, unsigned parts) noexcept
{
    reading.apartment = Apartment();
    reading.errorMode = GetErrorMode();
    ReadLocale(reading.locale, sizeof reading.locale);
    reading.priorityClass = (parts & kPriorityClass) != 0 ? GetPriorityClass(GetCurrentProcess()) : 0;
    // Read by setting it: there is no other way; the one before is back at once.
    reading.filter = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(reading.filter);
    reading.directoryLength = GetCurrentDirectoryW(MAX_PATH + 1, reading.directory);
    if (reading.directoryLength > MAX_PATH) reading.directoryLength = 0;
    reading.threadLocale = (parts & kThreadLocale) != 0 ? GetThreadLocale() : 0;
    reading.scheduling = (parts & kThreadScheduling) != 0;
    reading.threadPriority = 0;
    reading.affinity = 0;
    if (reading.scheduling) {
        const HANDLE thread = GetCurrentThread();
        reading.threadPriority = GetThreadPriority(thread);
        // Read by setting it too, to the process's whole mask, and put back.
        DWORD_PTR process = 0;
        DWORD_PTR system = 0;
        if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
            reading.affinity = SetThreadAffinityMask(thread, process);
            if (reading.affinity != 0) SetThreadAffinityMask(thread, reading.affinity);
        }
    }
}

void HostThreadState::Compare(const Reading& was, const Reading& now, ThreadStateChange& change) noexcept
{
    if (now.apartment != was.apartment) {
        change.left |= kLeftApartment;
        change.apartmentBefore = was.apartment;
        change.apartmentAfter = now.apartment;
    }
    if (was.directoryLength > 0 &&
        (now.directoryLength != was.directoryLength || std::wcscmp(now.directory, was.directory) != 0)) {
        change.left |= kLeftDirectory;
    }
    if (now.errorMode != was.errorMode) {
        change.left |= kLeftErrorMode;
        change.errorModeBefore = was.errorMode;
        change.errorModeAfter = now.errorMode;
    }
    if (now.filter != was.filter) change.left |= kLeftUnhandledFilter;
    if (was.priorityClass != 0 && now.priorityClass != 0 && now.priorityClass != was.priorityClass) {
        change.left |= kLeftPriorityClass;
        change.priorityBefore = was.priorityClass;
        change.priorityAfter = now.priorityClass;
    }
    if (was.locale[0] != '\0' && std::strcmp(now.locale, was.locale) != 0) change.left |= kLeftLocale;
}

void HostThreadState::PutBack(const Reading& was, const Reading& now, uint32_t left) noexcept
{
    if ((left & kLeftApartment) != 0) PutBackApartment(was.apartment, now.apartment);
    if ((left & kLeftDirectory) != 0) SetCurrentDirectoryW(was.directory);
    if ((left & kLeftErrorMode) != 0) SetErrorMode(was.errorMode);
    if ((left & kLeftUnhandledFilter) != 0) SetUnhandledExceptionFilter(was.filter);
    if ((left & kLeftPriorityClass) != 0) SetPriorityClass(GetCurrentProcess(), was.priorityClass);
    if ((left & kLeftLocale) != 0) std::setlocale(LC_ALL, was.locale);
}

HostThreadState::HostThreadState(Around around, PluginGuard* guard, const char* during) noexcept
    : active_(around == Around::kSlot || GuardSlot::Get() == nullptr),
      slot_(around == Around::kSlot),
      guard_(guard),
      during_(during)
{
    if (active_) Read(was_, slot_ ? kPriorityClass : 0u);
}

HostThreadState::~HostThreadState()
{
    if (!active_) return;
    Reading now;
    Read(now, slot_ ? kPriorityClass : 0u);
    ThreadStateChange change = {};
    change.call = during_;
    Compare(was_, now, change);
    PutBack(was_, now, change.left);
    if (change.left != 0 && guard_ != nullptr) guard_->NoteChange(change);
}

// Back into the apartment the thread was in: a plug-in that uninitialised it
// once too often left it in none (or the process's multithreaded one), one
// that initialised it and kept the count, in one of its own.
void HostThreadState::PutBackApartment(int32_t was, int32_t now) noexcept
{
    for (int step = 0; step < kMaxApartmentSteps && now != was; ++step) {
        if (now != kNoApartment && now != kImplicitMta) {
            CoUninitialize();
        } else if (was == APTTYPE_STA || was == APTTYPE_MAINSTA) {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        } else if (was == APTTYPE_MTA) {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        } else {
            break;  // none, or the implicit one: nothing to enter
        }
        now = Apartment();
    }
}
