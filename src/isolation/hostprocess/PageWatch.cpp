#include "isolation/hostprocess/PageWatch.h"

namespace {

// How often a healthy page is asked: a message it answers in microseconds,
// a few times a second.
constexpr DWORD kProbeIntervalMs = 250;
// Threads of the process with windows in the editor that are asked; a page
// has one, the plug-in's own window threads may add a few.
constexpr int kMaxThreads = 16;

struct PageThreads {
    DWORD process;
    int count;
    DWORD threads[kMaxThreads];
    HWND windows[kMaxThreads];
};

BOOL CALLBACK Collect(HWND window, LPARAM found) noexcept
{
    auto& page = *reinterpret_cast<PageThreads*>(found);
    DWORD owner = 0;
    const DWORD thread = GetWindowThreadProcessId(window, &owner);
    if (thread == 0 || owner != page.process) {
        return TRUE;
    }
    for (int i = 0; i < page.count; ++i) {
        if (page.threads[i] == thread) return TRUE;
    }
    if (page.count < kMaxThreads) {
        page.threads[page.count] = thread;
        page.windows[page.count] = window;
        ++page.count;
    }
    return TRUE;
}

}  // namespace

bool PageWatch::Start(HWND editor, DWORD process, DWORD deadlineMs, Hung hung, void* context) noexcept
{
    Stop();
    editor_ = editor;
    process_ = process;
    deadlineMs_ = deadlineMs;
    hung_ = hung;
    context_ = context;
    stop_ = KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_) {
        return false;
    }
    thread_ = KernelHandle(CreateThread(nullptr, 0, &PageWatch::Run, this, 0, nullptr));
    if (!thread_) {
        stop_.Reset();
        return false;
    }
    return true;
}

void PageWatch::Stop() noexcept
{
    if (!thread_) {
        return;
    }
    SetEvent(stop_.Get());
    // A probe under way ends within its own timeout, at most the deadline.
    WaitForSingleObject(thread_.Get(), deadlineMs_ + kProbeIntervalMs);
    thread_.Reset();
    stop_.Reset();
}

DWORD WINAPI PageWatch::Run(void* watch)
{
    static_cast<PageWatch*>(watch)->Watch();
    return 0;
}

bool PageWatch::Probe(DWORD timeoutMs) const noexcept
{
    // Enumerating reads the window tree and sends nothing.
    PageThreads page = {process_, 0, {}, {}};
    EnumChildWindows(editor_, &Collect, reinterpret_cast<LPARAM>(&page));
    for (int i = 0; i < page.count; ++i) {
        DWORD_PTR answer = 0;
        // A window gone meanwhile is no hang.
        if (!SendMessageTimeoutW(page.windows[i], WM_NULL, 0, 0, SMTO_BLOCK, timeoutMs, &answer) &&
            IsWindow(page.windows[i])) {
            return false;
        }
    }
    return true;
}

void PageWatch::Watch() noexcept
{
    DWORD answeredAt = GetTickCount();
    for (;;) {
        if (WaitForSingleObject(stop_.Get(), kProbeIntervalMs) != WAIT_TIMEOUT || !IsWindow(editor_)) {
            return;
        }
        const LONG requests = requests_;
        const DWORD askedAt = GetTickCount();
        const DWORD silent = askedAt - answeredAt;
        // Each probe waits only for what is left of the deadline.
        const bool answered = Probe(silent < deadlineMs_ ? deadlineMs_ - silent : 1);
        if (answered) {
            answeredAt = askedAt;
        } else if ((requests & 1) != 0 || requests_ != requests) {
            answeredAt = GetTickCount();  // a request held the thread; its deadline counts there
        } else if (GetTickCount() - answeredAt >= deadlineMs_) {
            if (WaitForSingleObject(stop_.Get(), 0) == WAIT_OBJECT_0) return;
            hung_(context_);
            return;
        }
    }
}
