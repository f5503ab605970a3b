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

namespace {

// The C runtime's whole locale into text, or empty when it does not fit.
void ReadLocale(char* text, size_t capacity) noexcept
{
    const char* const now = std::setlocale(LC_ALL, nullptr);
    text[0] = '\0';
    if (now != nullptr && std::strlen(now) < capacity) std::strcpy(text, now);
}

}  // namespace

HostThreadState::HostThreadState(Around around, PluginGuard* guard, const char* during) noexcept
    : active_(around == Around::kSlot || GuardSlot::Get() == nullptr),
      slot_(around == Around::kSlot),
      guard_(guard),
      during_(during),
      apartment_(0),
      errorMode_(0),
      filter_(nullptr),
      directoryLength_(0)
{
    locale_[0] = '\0';
    if (!active_) return;
    apartment_ = Apartment();
    errorMode_ = GetErrorMode();
    ReadLocale(locale_, sizeof locale_);
    if (slot_) priorityClass_ = GetPriorityClass(GetCurrentProcess());
    // Read by setting it: there is no other way; the host's is back at once.
    filter_ = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(filter_);
    directoryLength_ = GetCurrentDirectoryW(MAX_PATH + 1, directory_);
    if (directoryLength_ > MAX_PATH) directoryLength_ = 0;
}

HostThreadState::~HostThreadState()
{
    if (!active_) return;
    ThreadStateChange change = {};
    change.call = during_;
    const int32_t apartment = Apartment();
    if (apartment != apartment_) {
        change.left |= kLeftApartment;
        change.apartmentBefore = apartment_;
        change.apartmentAfter = apartment;
        PutBackApartment(apartment);
    }
    if (directoryLength_ > 0) {
        wchar_t now[MAX_PATH + 1];
        const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, now);
        if (length != directoryLength_ || std::wcscmp(now, directory_) != 0) {
            change.left |= kLeftDirectory;
            SetCurrentDirectoryW(directory_);
        }
    }
    const UINT errorMode = GetErrorMode();
    if (errorMode != errorMode_) {
        change.left |= kLeftErrorMode;
        change.errorModeBefore = errorMode_;
        change.errorModeAfter = errorMode;
        SetErrorMode(errorMode_);
    }
    if (SetUnhandledExceptionFilter(filter_) != filter_) {
        change.left |= kLeftUnhandledFilter;
    }
    if (priorityClass_ != 0) {
        const DWORD priorityClass = GetPriorityClass(GetCurrentProcess());
        if (priorityClass != 0 && priorityClass != priorityClass_) {
            change.left |= kLeftPriorityClass;
            change.priorityBefore = priorityClass_;
            change.priorityAfter = priorityClass;
            SetPriorityClass(GetCurrentProcess(), priorityClass_);
        }
    }
    if (locale_[0] != '\0') {
        char now[kLocaleCapacity];
        ReadLocale(now, sizeof now);
        if (std::strcmp(now, locale_) != 0) {
            change.left |= kLeftLocale;
            std::setlocale(LC_ALL, locale_);
        }
    }
    if (change.left != 0 && guard_ != nullptr) guard_->NoteChange(change);
}

// Back into the apartment the thread was in: a plug-in that uninitialised it
// once too often left it in none (or the process's multithreaded one), one
// that initialised it and kept the count, in one of its own.
void HostThreadState::PutBackApartment(int32_t now) noexcept
{
    for (int step = 0; step < kMaxApartmentSteps && now != apartment_; ++step) {
        if (now != kNoApartment && now != kImplicitMta) {
            CoUninitialize();
        } else if (apartment_ == APTTYPE_STA || apartment_ == APTTYPE_MAINSTA) {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        } else if (apartment_ == APTTYPE_MTA) {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        } else {
            break;  // none, or the implicit one: nothing to enter
        }
        now = Apartment();
    }
}
