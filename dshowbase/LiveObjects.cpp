#include "LiveObjects.h"

#include <windows.h>

namespace {

volatile LONG g_count = 0;
LiveObjects::Listener g_first = nullptr;
LiveObjects::Listener g_last = nullptr;

}  // namespace

void LiveObjects::Listen(Listener first, Listener last) noexcept
{
    g_first = first;
    g_last = last;
}

void LiveObjects::Made() noexcept
{
    if (InterlockedIncrement(&g_count) == 1 && g_first != nullptr) g_first();
}

void LiveObjects::Ended() noexcept
{
    if (InterlockedDecrement(&g_count) == 0 && g_last != nullptr) g_last();
}
